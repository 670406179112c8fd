#!/bin/sh
docker run --rm nginx:1.25 sh -c true
IMAGE="${BASE:-nginx:1.25}"
docker pull ${REGISTRY}/app:1.0
image_port: 8080:80

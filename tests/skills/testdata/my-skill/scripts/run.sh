#!/bin/sh
exec shfmt -w "$@"

"""The platform's answers root_children.sh needs on 127.0.0.1: a rebuild of
left-pad and a feed naming it fixed, so that `remediate --apply` goes on to
npm's install. Writes the port it listens on to argv[1]."""
import base64
import hashlib
import http.server
import json
import sys

ROUTE = "https://libraries.zolvane.dev/javascript"
SRI = "sha512-" + base64.b64encode(hashlib.sha512(b"rebuild").digest()).decode()
BODIES = {
    "/javascript/left-pad": {"name": "left-pad", "versions": {"1.2.3": {}, "1.2.3-zvr.2": {}}},
    "/javascript/left-pad/1.2.3-zvr.2": {
        "name": "left-pad",
        "version": "1.2.3-zvr.2",
        "dist": {"integrity": SRI, "tarball": ROUTE + "/left-pad/-/left-pad-1.2.3-zvr.2.tgz", "shasum": ""},
    },
    "/openvex/v1/index.json": {
        "version": 1,
        "packages": [{"id": "pkg:npm/left-pad", "location": "npm/left-pad.openvex.json"}],
    },
    "/openvex/v1/npm/left-pad.openvex.json": {
        "@context": "https://openvex.dev/ns/v0.2.0",
        "statements": [{
            "vulnerability": {"name": "CVE-2024-01", "aliases": []},
            "products": [{"identifiers": {"purl": "pkg:npm/left-pad@1.2.3-zvr.2"}}],
            "status": "fixed",
        }],
    },
}


class Answer(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        body = BODIES.get(self.path.split("?")[0])
        if body is None:
            self.send_response(404)
            self.end_headers()
            return
        data = json.dumps(body).encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def log_message(self, *args):
        pass


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Answer)
with open(sys.argv[1], "w") as port:
    port.write(str(server.server_address[1]))
server.serve_forever()

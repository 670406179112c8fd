#!/bin/sh
# Regenerates the test certificates and keys of this folder with Debian's
# openssl. The committed files are what the tests expect (fingerprints,
# serials and dates are read from them), so run this only to replace them all.
set -eu
cd "$(dirname "$0")"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$tmp/ca.key" 2>/dev/null
openssl req -x509 -new -key "$tmp/ca.key" -subj "/C=US/O=Example Org/CN=Example Root CA 2024" \
  -set_serial 1 -days 7300 -addext "basicConstraints=critical,CA:TRUE,pathlen:0" \
  -addext "keyUsage=critical,keyCertSign,cRLSign" -out ca.pem

openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$tmp/leaf.key"
cat > "$tmp/leaf.ext" <<'EXT'
basicConstraints=CA:FALSE
keyUsage=critical,digitalSignature,keyEncipherment
extendedKeyUsage=serverAuth,clientAuth
subjectAltName=DNS:www.example.test,DNS:api.example.test,IP:192.0.2.7
EXT
openssl req -new -key "$tmp/leaf.key" -subj "/C=US/ST=Oregon/O=Example Org/OU=Web/CN=Example Leaf" -out "$tmp/leaf.csr"
openssl x509 -req -in "$tmp/leaf.csr" -CA ca.pem -CAkey "$tmp/ca.key" -set_serial 12345 -days 365 \
  -extfile "$tmp/leaf.ext" -out leaf.pem 2>/dev/null
# The same key and names, a later expiry and a new serial.
openssl x509 -req -in "$tmp/leaf.csr" -CA ca.pem -CAkey "$tmp/ca.key" -set_serial 0x1234567890abcdef12 -days 730 \
  -extfile "$tmp/leaf.ext" -out leaf-renewed.pem 2>/dev/null

openssl genpkey -algorithm ED25519 -out "$tmp/nocn.key"
openssl req -x509 -new -key "$tmp/nocn.key" -subj "/O=No Name" -set_serial 7 -days 365 \
  -addext "subjectAltName=DNS:*.alpha.beta,DNS:other.beta" -out nocn.pem

# A bundle: a private key, then two certificates.
{ cat "$tmp/leaf.key"; cat leaf.pem; cat ca.pem; } > key-and-certs.pem
cp "$tmp/leaf.key" key-only.pem
openssl pkey -in "$tmp/ca.key" -pubout -out key.rsa.pub

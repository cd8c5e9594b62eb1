#!/bin/sh
# Makes a throwaway CA and a certificate for localhost (and for <name>, when
# given) signed by it, for the test servers. Nothing here is ever trusted
# outside the test builds.
# Usage: make_pki.sh <openssl> <out-folder> [<name>]
set -eu
openssl=$1
out=$2
names="DNS:localhost${3:+,DNS:$3}"
mkdir -p "$out"
cd "$out"
[ -f ca.pem ] && [ -f localhost.pem ] && [ -f localhost-key.pem ] && exit 0
"$openssl" req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 3650 \
  -subj "/CN=Tarn test CA" -keyout ca-key.pem -out ca.pem \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
"$openssl" req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes \
  -subj "/CN=localhost" -keyout localhost-key.pem -out localhost.csr 2>/dev/null
printf '%s\n' "basicConstraints=CA:FALSE" "keyUsage=critical,digitalSignature" \
  "extendedKeyUsage=serverAuth" "subjectAltName=$names,IP:127.0.0.1" > localhost.ext
"$openssl" x509 -req -in localhost.csr -CA ca.pem -CAkey ca-key.pem -CAcreateserial \
  -days 3650 -extfile localhost.ext -out localhost.pem 2>/dev/null
rm -f localhost.csr localhost.ext ca.srl

#!/bin/sh
# A throwaway PKI for the tests of ports inside TLS, made with the openssl
# command in the folder given: make_pki.sh DIR
#
#   ca.crt            the bench's CA; it signs:
#   server.crt        the bench (CN and name bench.lan)
#   client.crt        the program's certificate (CN ics307-client)
#   stranger.crt      a client certificate whose CN (stranger) has no folder
#                     under the server's authdir
#   expired.crt       the program's certificate, expired yesterday
#   elsewhere.crt     a server certificate for elsewhere.lan
#   other-ca.crt      another CA; it signs other-client.crt (CN
#                     ics307-client) and other-server.crt (bench.lan)
#   self.crt          a self-signed client certificate (CN ics307-client)
# each with its key NAME.key (mode 600; expired.crt has client.key).
set -eu
dir=$1
mkdir -p "$dir"
cd "$dir"
umask 077

key() { openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1.key" 2>/dev/null; }
# ca NAME CN
ca() {
  key "$1"
  openssl req -x509 -new -key "$1.key" -subj "/CN=$2" -days 30 -out "$1.crt" \
    -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null
}
# signed NAME CN CA DAYS KEY [SAN]
signed() {
  [ -f "$5.key" ] || key "$5"
  openssl req -new -key "$5.key" -subj "/CN=$2" -out "$1.csr" 2>/dev/null
  if [ -n "${6:-}" ]; then
    printf 'subjectAltName=%s\nextendedKeyUsage=serverAuth\n' "$6" >"$1.ext"
  else
    printf 'extendedKeyUsage=clientAuth\n' >"$1.ext"
  fi
  openssl x509 -req -in "$1.csr" -CA "$3.crt" -CAkey "$3.key" -CAcreateserial -days "$4" \
    -extfile "$1.ext" -out "$1.crt" 2>/dev/null
  rm -f "$1.csr" "$1.ext"
}

ca ca "ics307 test bench CA"
ca other-ca "another CA"
signed server bench.lan ca 30 server "DNS:bench.lan"
signed client ics307-client ca 30 client
signed stranger stranger ca 30 stranger
signed expired ics307-client ca -1 client
signed elsewhere elsewhere.lan ca 30 elsewhere "DNS:elsewhere.lan"
signed other-client ics307-client other-ca 30 other-client
signed other-server bench.lan other-ca 30 other-server "DNS:bench.lan"
key self
openssl req -x509 -new -key self.key -subj "/CN=ics307-client" -days 30 -out self.crt 2>/dev/null
chmod 644 ./*.crt

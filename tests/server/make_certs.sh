#!/usr/bin/env bash
# Generates the throw-away TLS material used by the development server and the
# integration tests:
#
#   ca.pem / ca.key                 test CA "Pellix Test CA"
#   server.pem / server.key         localhost, 127.0.0.1, ::1 signed by the test CA
#   wronghost.pem / wronghost.key   signed by the test CA, but only for wrong.example.invalid
#   cnonly.pem / cnonly.key         signed by the test CA, localhost in the common name only
#   selfsigned.pem / selfsigned.key self-signed localhost / 127.0.0.1
#   other_ca.pem / other_ca.key     a second, unrelated CA
#   untrusted.pem / untrusted.key   localhost / 127.0.0.1 signed by the second CA
#
# Usage: make_certs.sh OUTDIR
#
# Nothing is done when OUTDIR already holds every file. The set is built in a
# private temporary directory and only then moved into OUTDIR, under a lock,
# so concurrent runs (parallel test jobs) never see or leave a half-written or
# mixed set. Keys are EC P-256, signatures SHA-256, validity 30 days.
set -euo pipefail

if [ $# -ne 1 ] || [ -z "$1" ]; then
  echo "usage: $0 OUTDIR" >&2
  exit 2
fi
OUTDIR=$1
DAYS=30
NAMES=(ca other_ca server wronghost cnonly selfsigned untrusted)

all_present() {
  local n
  for n in "${NAMES[@]}"; do
    [ -s "$OUTDIR/$n.pem" ] && [ -s "$OUTDIR/$n.key" ] || return 1
  done
  return 0
}

mkdir -p "$OUTDIR"
all_present && exit 0

umask 077
command -v openssl >/dev/null || { echo "make_certs.sh: openssl not found" >&2; exit 1; }

# Serialise concurrent runs on the same directory; the lock is dropped by the
# kernel when this process exits, however it exits.
if command -v flock >/dev/null; then
  exec 9>"$OUTDIR/.make_certs.lock"
  flock 9
  all_present && exit 0
fi

WORK=$(mktemp -d "$OUTDIR/.make_certs.XXXXXX")
trap 'rm -rf "$WORK"' EXIT

cat >"$WORK/openssl.cnf" <<'EOF'
[ req ]
distinguished_name = dn
prompt = no
[ dn ]
CN = unused
[ ca_ext ]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
[ server_ext ]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = serverAuth
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid, issuer
subjectAltName = DNS:localhost, IP:127.0.0.1, IP:::1
[ wronghost_ext ]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = serverAuth
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid, issuer
subjectAltName = DNS:wrong.example.invalid
[ cnonly_ext ]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = serverAuth
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid, issuer
[ local_ext ]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = serverAuth
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid, issuer
subjectAltName = DNS:localhost, IP:127.0.0.1
[ selfsigned_ext ]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = serverAuth
subjectKeyIdentifier = hash
subjectAltName = DNS:localhost, IP:127.0.0.1
EOF

ossl() {
  if ! openssl "$@" >"$WORK/openssl.log" 2>&1; then
    echo "make_certs.sh: openssl $1 failed:" >&2
    cat "$WORK/openssl.log" >&2
    exit 1
  fi
}

serial() {
  # Positive 128-bit serial.
  echo "0x7$(openssl rand -hex 15)"
}

keygen() { # NAME
  ossl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$WORK/$1.key"
}

self_signed() { # NAME CN EXTSECTION
  keygen "$1"
  ossl req -config "$WORK/openssl.cnf" -new -x509 -key "$WORK/$1.key" \
    -subj "/CN=$2" -sha256 -days "$DAYS" -set_serial "$(serial)" \
    -extensions "$3" -out "$WORK/$1.pem"
}

signed_by() { # NAME CN EXTSECTION CANAME
  keygen "$1"
  ossl req -config "$WORK/openssl.cnf" -new -key "$WORK/$1.key" \
    -subj "/CN=$2" -out "$WORK/$1.csr"
  ossl x509 -req -in "$WORK/$1.csr" -CA "$WORK/$4.pem" -CAkey "$WORK/$4.key" \
    -set_serial "$(serial)" -sha256 -days "$DAYS" \
    -extfile "$WORK/openssl.cnf" -extensions "$3" -out "$WORK/$1.pem"
  rm -f "$WORK/$1.csr"
}

self_signed ca "Pellix Test CA" ca_ext
self_signed other_ca "Pellix Other Test CA" ca_ext
signed_by server localhost server_ext ca
signed_by wronghost wrong.example.invalid wronghost_ext ca
signed_by cnonly localhost cnonly_ext ca
self_signed selfsigned localhost selfsigned_ext
signed_by untrusted localhost local_ext other_ca

# Certificates are public; keys stay owner-only.
chmod 644 "$WORK"/*.pem

# Move keys before certificates and ca.pem last, so an interrupted move never
# leaves a set that looks complete.
for n in "${NAMES[@]}"; do mv -f "$WORK/$n.key" "$OUTDIR/$n.key"; done
for n in other_ca server wronghost cnonly selfsigned untrusted ca; do
  mv -f "$WORK/$n.pem" "$OUTDIR/$n.pem"
done

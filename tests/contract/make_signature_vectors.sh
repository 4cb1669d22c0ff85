#!/usr/bin/env bash
# Makes the signature cases' keys, images and signatures with openssl in
# the folder given, anew at each run: no key is ever checked in. Each key's
# fingerprint (the SHA-256 of its DER SubjectPublicKeyInfo) goes beside it.
# Usage: make_signature_vectors.sh FOLDER
# shellcheck source=tests/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"
out=$1
rm -rf "$out"
mkdir -p "$out"
cd "$out"

new_key() {  # NAME ALGORITHM OPTION...
  local name=$1
  shift
  openssl genpkey -algorithm "$@" -out "$name.key" 2>/dev/null
  openssl pkey -in "$name.key" -pubout -out "$name.pem"
  openssl pkey -pubin -in "$name.pem" -outform DER | sha256sum | cut -d' ' -f1 | tr -d '\n' >"$name.sha256"
}
new_key ec EC -pkeyopt ec_paramgen_curve:P-256
new_key other EC -pkeyopt ec_paramgen_curve:P-256
new_key p384 EC -pkeyopt ec_paramgen_curve:P-384
new_key p521 EC -pkeyopt ec_paramgen_curve:P-521
new_key rsa RSA -pkeyopt rsa_keygen_bits:2048
new_key k1 EC -pkeyopt ec_paramgen_curve:secp256k1
new_key ed ED25519

head -c 5000 /dev/urandom >image
head -c 5000 /dev/urandom >other-image
for key in ec p384 rsa; do
  openssl dgst -sha256 -sign "$key.key" -out "$key.sig" image
done

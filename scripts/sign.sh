#!/usr/bin/env bash
# Signs a Windows executable in place with an Authenticode signature
# (osslsigncode, SHA-256). The build's `sign` target runs it on autoupdate.exe.
#
#   sign.sh [--timestamp URL] [--description TEXT] CERT.p12 FILE.exe
#
# The PKCS#12 password is taken from the environment variable
# AUTOUPDATE_SIGN_PASSWORD when this runs; it is never a build setting and
# never an argument. osslsigncode reads it from a pipe (-readpass), so no
# command line in a process list shows it. Set it empty for a PKCS#12 file
# without a password; leaving it unset is an error, so that a forgotten
# password fails here rather than in a confusing PKCS#12 message.
#
# Without --timestamp the signature carries no timestamp and nothing goes over
# the network. With it, an RFC 3161 timestamp is fetched from URL, so the
# signature stays valid after the certificate expires.
#
# Signing an already signed file replaces its signature. The file is replaced
# only once the signed copy is complete: a failure leaves it as it was.
set -euo pipefail

usage() {
  echo "usage: sign.sh [--timestamp URL] [--description TEXT] CERT.p12 FILE.exe" >&2
  exit 2
}

timestamp_url=""
description=""
while [ $# -gt 0 ]; do
  case $1 in
    --timestamp) [ $# -ge 2 ] || usage; timestamp_url=$2; shift 2 ;;
    --description) [ $# -ge 2 ] || usage; description=$2; shift 2 ;;
    --) shift; break ;;
    -*) usage ;;
    *) break ;;
  esac
done
[ $# -eq 2 ] || usage
cert=$1
file=$2

if [ -z "${AUTOUPDATE_SIGN_PASSWORD+set}" ]; then
  echo "sign.sh: set the environment variable AUTOUPDATE_SIGN_PASSWORD to the password of $cert" \
       "(empty when it has none)" >&2
  exit 1
fi
password=$AUTOUPDATE_SIGN_PASSWORD
# osslsigncode has no use for it in its environment.
unset AUTOUPDATE_SIGN_PASSWORD

[ -f "$cert" ] || { echo "sign.sh: no certificate file $cert" >&2; exit 1; }
[ -f "$file" ] || { echo "sign.sh: no file $file to sign" >&2; exit 1; }
command -v osslsigncode >/dev/null || { echo "sign.sh: osslsigncode is not installed" >&2; exit 1; }

args=(sign -pkcs12 "$cert" -h sha256)
[ -n "$description" ] && args+=(-n "$description")
[ -n "$timestamp_url" ] && args+=(-ts "$timestamp_url")

# osslsigncode refuses to write over an existing file, and the rename below is
# atomic only within one file system: a private folder beside the file.
work=$(mktemp -d "$(dirname "$file")/.sign.XXXXXX")
trap 'rm -rf "$work"' EXIT
signed=$work/$(basename "$file")

# The password travels through a pipe from a shell builtin (printf is not a
# separate process, so it has no command line of its own). An empty password
# is no -readpass at all: osslsigncode treats an empty password file as a
# read failure.
if [ -n "$password" ]; then
  osslsigncode "${args[@]}" -readpass <(printf '%s' "$password") -in "$file" -out "$signed"
else
  osslsigncode "${args[@]}" -in "$file" -out "$signed"
fi
chmod --reference="$file" "$signed"
mv -f "$signed" "$file"

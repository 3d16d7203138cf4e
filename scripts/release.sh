#!/usr/bin/env bash
# Builds a signed release of the Linux application into one folder (default build/release):
#   tessaly-<version>-linux-x86_64.zip   the archive: the install folder tessaly/ with the executable
#                                        tessaly, the application's module libtessaly-app.so (from
#                                        beside the executable, when it has the application) and
#                                        the marker tessaly-install.json
#   SHA256SUMS                           its SHA-256 digest, in sha256sum's format
#   tessaly-<version>-linux-x86_64.zip.sig  base64 of its detached Ed25519 signature
#   latest.json                          the update manifest naming all three
#
#   scripts/release.sh [--version X] [--key private.pem] [--binary path] [--out folder]
#                      [--base-url URL]
#
# --version  the release's version (default: the project's version in CMakeLists.txt)
# --key      the Ed25519 private key (PEM) that signs it; without one a throwaway key is made in
#            the output folder, and the script says so
# --binary   an already built executable that reports this version, libtessaly-app.so beside it
#            (default: the tessaly_release target of build/, built with the version and the key's
#            public half, and the module built with it)
# --base-url where the archive will be served; the manifest's url is <base-url>/<archive name>
#            (default $TESSALY_RELEASE_BASE_URL, else the folder of the default manifest address)
set -euo pipefail
cd "$(dirname "$0")/.."

die() {
  echo "release: $*" >&2
  exit 1
}

version=$(sed -n 's/^project(tessaly VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
key=""
binary=""
out=build/release
base_url=${TESSALY_RELEASE_BASE_URL:-https://updates.tessaly.app/tessaly}
while (($#)); do
  case $1 in
    --version | --key | --binary | --out | --base-url)
      (($# >= 2)) || die "$1 needs a value"
      case $1 in
        --version) version=$2 ;;
        --key) key=$2 ;;
        --binary) binary=$2 ;;
        --out) out=$2 ;;
        --base-url) base_url=${2%/} ;;
      esac
      shift 2
      ;;
    *) die "unknown argument $1 (usage: release [--version X] [--key file] [--binary path] [--out folder] [--base-url URL])" ;;
  esac
done

# The version goes into JSON and file names unquoted: only semantic-version characters.
[[ $version =~ ^v?[0-9]+\.[0-9]+\.[0-9]+([-+][0-9A-Za-z.+-]*)?$ ]] ||
  die "version '$version' is not a version like 1.2.3 or 1.2.3-rc.1"
[[ $base_url =~ ^https?://[^\"\\[:space:]]+$ ]] || die "base URL '$base_url' is not an http(s) URL"
[[ $(uname -s) == Linux && $(uname -m) == x86_64 ]] || die "releases are built on Linux x86-64 only"
asset=linux-x86_64
command -v openssl >/dev/null || die "openssl is missing (scripts/install-deps installs it)"
command -v zip >/dev/null || die "zip is missing (scripts/install-deps installs it)"

mkdir -p "$out"
out=$(cd "$out" && pwd)
if [[ -z $key ]]; then
  key=$out/throwaway-key.pem
  rm -f "$key"
  (umask 077 && openssl genpkey -algorithm ed25519 -out "$key")
  echo "release: no --key given: signed with a new throwaway key, $key"
  echo "release: only an app built with its public half (in $out/public-key.txt) installs this release"
fi
[[ -r $key ]] || die "cannot read the key $key"
public=$(openssl pkey -in "$key" -pubout -outform DER | tail -c 32 | base64 -w0) ||
  die "$key is not an Ed25519 private key"
[[ ${#public} -eq 44 ]] || die "$key is not an Ed25519 private key"
echo "$public" >"$out/public-key.txt"

if [[ -z $binary ]]; then
  echo "release: building tessaly_release $version (log: build/logs/release.log)"
  mkdir -p build/logs
  {
    cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESSALY_WERROR=ON \
      -DTESSALY_RELEASE_VERSION="$version" -DTESSALY_RELEASE_PUBLIC_KEY="$public" &&
      cmake --build build -j"$(nproc 2>/dev/null || echo 2)" --target tessaly_release
  } >build/logs/release.log 2>&1 || {
    tail -n 40 build/logs/release.log >&2
    die "the build failed"
  }
  binary=build/tessaly_release
fi
[[ -x $binary ]] || die "$binary is not an executable"
# The menu-bar application's module, which an executable built with it (TESSALY_APP=ON) loads from
# its own folder when started without a flag; such an executable names the module's entry point
# (every updater names the file itself, to check that a release carries it).
module=$(dirname "$binary")/libtessaly-app.so
if grep -q -F tessaly_app_main_v1 "$binary"; then
  [[ -f $module ]] || die "$module is missing: $binary runs the application from it"
else
  module=""
  echo "release: $binary is built without the menu-bar application: the archive has none"
fi
reported=$("$binary" --version) || die "$binary --version failed"
[[ $reported == "tessaly ${version#v}" || $reported == "tessaly $version" ]] ||
  die "$binary reports '$reported', not version $version"

name=tessaly-$version-$asset.zip
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
mkdir -m 0755 "$stage/tessaly"
install -m 0755 "$binary" "$stage/tessaly/tessaly"
[[ -z $module ]] || install -m 0644 "$module" "$stage/tessaly/libtessaly-app.so"
printf '{"asset":"%s","version":"%s"}\n' "$asset" "$version" >"$stage/tessaly/tessaly-install.json"
chmod 0644 "$stage/tessaly/tessaly-install.json"
rm -f "$out/$name" "$out/$name.sig"
(cd "$stage" && zip -q -X -r "$out/$name" tessaly)

(cd "$out" && sha256sum "$name" >SHA256SUMS)
digest=$(cut -d' ' -f1 "$out/SHA256SUMS")
openssl pkeyutl -sign -rawin -inkey "$key" -in "$out/$name" -out "$stage/sig.bin"
base64 -w0 "$stage/sig.bin" >"$out/$name.sig"
# The signature must verify with the public half before the manifest names it.
openssl pkey -in "$key" -pubout -out "$stage/public.pem"
openssl pkeyutl -verify -rawin -pubin -inkey "$stage/public.pem" -in "$out/$name" \
  -sigfile "$stage/sig.bin" >/dev/null || die "the new signature does not verify"

cat >"$out/latest.json.tmp" <<JSON
{
  "version": "$version",
  "assets": {
    "$asset": {
      "url": "$base_url/$name",
      "sha256": "$digest",
      "signature": "$(cat "$out/$name.sig")",
      "size": $(stat -c %s "$out/$name")
    }
  }
}
JSON
mv "$out/latest.json.tmp" "$out/latest.json"
echo "release: $version in $out: $name, SHA256SUMS, $name.sig, latest.json"

#!/usr/bin/env bash
# Installs the build dependencies that are missing: Debian packages, or
# Homebrew formulas on a Mac. Does nothing when everything is present.
set -euo pipefail

debian_packages=(
  cmake ninja-build g++ git pkg-config ccache
  # LLVM's linker: sanitizer test binaries link in a third of the memory.
  lld
  libboost1.81-dev libboost-url1.81-dev
  nlohmann-json3-dev libsimdjson-dev libyaml-cpp-dev libssl-dev libarchive-dev zlib1g-dev
  libpcre2-dev libfmt-dev
  qt6-base-dev qt6-websockets-dev qcoro-qt6-dev
  # Qt's own texts (context menus, standard buttons) in German; Homebrew's qt
  # ships them itself.
  qt6-translations-l10n
  libgtest-dev libgmock-dev libbenchmark-dev
  # Signed store tokens are checked by an independent verifier (PyJWT).
  python3 python3-jwt python3-cryptography
  # Written codemagic.yaml files are read back by an independent parser (PyYAML).
  python3-yaml
  # Test certificates, keystores and signed profiles are made by openssl.
  openssl
  # The web interface's browser tests and the live-log benchmark drive the
  # system's Chromium (playwright-core from npm never downloads a browser).
  chromium
)

brew_formulas=(
  cmake ninja pkg-config ccache boost nlohmann-json simdjson yaml-cpp openssl@3
  libarchive zlib pcre2 fmt qt qcoro googletest google-benchmark
)

# The MCP endpoint's tests talk to it through the official SDK client, a node
# script; the web interface is built with node and npm too. The machine's own node and npm serve when they are there: a node
# from elsewhere (NodeSource, nvm) brings its own npm, which Debian's npm
# package would clash with.
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  debian_packages+=(nodejs npm)
  brew_formulas+=(node)
fi

if [[ "$(uname -s)" == "Darwin" ]]; then
  command -v brew >/dev/null || { echo "Homebrew fehlt: https://brew.sh" >&2; exit 1; }
  missing=()
  for f in "${brew_formulas[@]}"; do
    brew list --formula "$f" >/dev/null 2>&1 || missing+=("$f")
  done
  if ((${#missing[@]})); then
    brew install "${missing[@]}"
  fi
  exit 0
fi

missing=()
for p in "${debian_packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done
((${#missing[@]})) || exit 0

sudo=()
if [[ $(id -u) -ne 0 ]]; then sudo=(sudo); fi
echo "Installiere: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update
"${sudo[@]}" apt-get install -y --no-install-recommends "${missing[@]}"

#!/usr/bin/env bash
# Installs the npm packages of each FOLDER from its lock file (npm ci), unless
# they are installed already: npm ci leaves node_modules/.package-lock.json
# behind, so a folder is installed again only when its lock file is newer.
#   bench/install_packages.sh FOLDER...
set -euo pipefail
for folder in "$@"; do
  if [ ! "$folder/node_modules/.package-lock.json" -nt "$folder/package-lock.json" ]; then
    echo "installing: the npm packages of $folder (npm ci)" >&2
    (cd "$folder" && npm ci --no-audit --no-fund --loglevel=error) >&2
  fi
done

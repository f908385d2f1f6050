#!/usr/bin/env bash
# The main job: installs what is missing, builds and installs the package into
# a private library, and runs the end-to-end example on real data.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
ensure_deps example
lib=${VASTREL_LIB:-$PWD/build-example/lib}
mkdir -p "$lib"
R CMD INSTALL --preclean --no-multiarch -l "$lib" . >"$lib/../install.log" 2>&1 ||
  { tail -n 40 "$lib/../install.log"; exit 1; }
cd "${VASTREL_OUT:-$PWD/build-example}"
R_LIBS="$lib${R_LIBS:+:$R_LIBS}" Rscript "$OLDPWD/examples/main.R"

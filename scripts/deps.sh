# Sourced by the README's commands: installs what is missing on a fresh
# machine.  `ensure_deps example` needs R with MASS and RANN (the k-d tree
# that nn_match takes its candidates from); `ensure_deps test` also
# needs the C++ toolchain and test tools (MPFR among them); `ensure_deps
# bench` needs the C++ toolchain with Google Benchmark and MPFR, and gfortran
# for the CRAN packages that the bandwidth comparison compiles.  As root on
# Debian it uses apt-get; otherwise it names the packages to install and
# stops.

_vastrel_missing=()

_need_cmd() {  # command, Debian package
  command -v "$1" >/dev/null 2>&1 || _vastrel_missing+=("$2")
}

_need_file() {  # path, Debian package
  [ -e "$1" ] || _vastrel_missing+=("$2")
}

_need_rpkg() {  # R package, Debian package
  if command -v Rscript >/dev/null 2>&1 &&
     Rscript -e "quit(status = !requireNamespace('$1', quietly = TRUE))" >/dev/null 2>&1; then
    return
  fi
  _vastrel_missing+=("$2")
}

ensure_deps() {
  local what=$1
  _vastrel_missing=()
  _need_cmd Rscript r-base-dev
  _need_cmd g++ g++
  _need_rpkg MASS r-cran-mass
  _need_rpkg RANN r-cran-rann
  if [ "$what" = test ] || [ "$what" = bench ]; then
    _need_cmd cmake cmake
    _need_file /usr/include/gtest/gtest.h libgtest-dev
    _need_file /usr/include/benchmark/benchmark.h libbenchmark-dev
    _need_file /usr/include/mpfr.h libmpfr-dev  # the reference of exp_rn's tests and benchmark
  fi
  if [ "$what" = bench ]; then
    _need_cmd gfortran gfortran
  fi
  if [ "$what" = test ]; then
    _need_cmd nm binutils
    _need_rpkg testthat r-cran-testthat
    _need_cmd valgrind valgrind
    _need_cmd checkbashisms devscripts  # R CMD check --as-cran runs it on configure
    _need_cmd clang++-14 clang-14
    _need_rpkg knitr r-cran-knitr          # the vignette, built by R CMD build
    _need_rpkg rmarkdown r-cran-rmarkdown
    _need_cmd pandoc pandoc
    _need_cmd qpdf qpdf                    # R CMD check --as-cran on a package with vignettes
    compgen -G '/usr/lib/llvm-14/lib/clang/*/lib/linux/libclang_rt.fuzzer-*.a' >/dev/null ||
      _vastrel_missing+=(libclang-rt-14-dev)
  fi
  if command -v Rscript >/dev/null 2>&1 &&
     [ ! -e "$(Rscript -e 'cat(R.home("include"))' 2>/dev/null)/R.h" ]; then
    _vastrel_missing+=(r-base-dev)
  fi
  [ ${#_vastrel_missing[@]} -eq 0 ] && return 0

  local pkgs
  pkgs=$(printf '%s\n' "${_vastrel_missing[@]}" | sort -u | tr '\n' ' ')
  if [ "$(id -u)" -eq 0 ] && command -v apt-get >/dev/null 2>&1; then
    echo "Installing: $pkgs"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq >/dev/null
    # shellcheck disable=SC2086
    apt-get install -y -qq --no-install-recommends $pkgs >/dev/null
  else
    echo "Missing: $pkgs" >&2
    echo "Install these packages (Debian/Ubuntu names: sudo apt-get install $pkgs) and run again." >&2
    return 1
  fi
}

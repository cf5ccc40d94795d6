# make run   - install what is missing, build, run one benchmark on a scratch file
# make test  - install what is missing, build with sanitizers, run every test,
#              then the end-to-end tests once more against the Release binary
# make bench - side-by-side figures against fio (see bench/)
# make windows - build/win32/diskpulse.exe (and build/win64/) with mingw-w64
# make dist  - build/dist/diskpulse-VERSION-windows.zip: both exes and README-windows.txt

SHELL := /bin/bash
JOBS  ?= $(shell nproc)
PKGS  := g++ cmake make zlib1g-dev liburing-dev libaio-dev libxxhash-dev libgtest-dev nlohmann-json3-dev fio strace chrony util-linux e2fsprogs procps time valgrind python3
# diskpulse-mpi is built when these are there; `make test` installs them, `make run` does not.
MPI_PKGS := libopenmpi-dev openmpi-bin
# The tests draw --plot's pictures with gnuplot (the build does not need it).
TEST_PKGS := gnuplot-nox
# The fuzz targets are built with clang, whose runtime package holds libFuzzer.
FUZZ_PKGS := clang libclang-rt-dev

# The default benchmark: 30 seconds would be long for a first look; 5 seconds of
# 16 MiB sequential uncached reads over a 256 MiB scratch file, removed at exit.
RUN_FILE ?= build/scratch.dat
RUN_ARGS ?= -f $(RUN_FILE) -u 256M -t 5 -U

# libFuzzer targets (fuzz/), built with clang in build/fuzz: `make fuzz` runs
# each for FUZZ_TIME seconds, `make test` for FUZZ_SMOKE seconds. Inputs that
# grow coverage go to build/fuzz/corpus, failing inputs to build/fuzz/artifacts.
FUZZ_TARGETS ?= options names scenario proc
FUZZ_TIME    ?= 300
FUZZ_SMOKE   ?= 20

# make install: diskpulse and diskpulse-mpi, their man pages and the bash
# completion under $(DESTDIR)$(PREFIX). It builds what it installs (with
# OpenMPI's packages, for diskpulse-mpi); BIN and MPI_BIN name other builds
# to install instead, and when both are given nothing is built.
PREFIX  ?= /usr/local
DESTDIR ?=
BIN     ?= build/diskpulse
MPI_BIN ?= build/diskpulse-mpi
given    = $(filter command line environment,$(origin $(1)))
INSTALL_BUILD := $(if $(and $(call given,BIN),$(call given,MPI_BIN)),,build-all)

.PHONY: all deps deps-mpi deps-fuzz deps-test build build-all run test test-asan test-tsan test-release test-fuzz fuzz fuzz-build bench install clean deps-windows windows test-windows test-win32 dist test-dist format

# The Windows build: Debian's mingw-w64 compilers (posix thread model) and
# zlib, GoogleTest's sources, wine to run the x86_64 build's tests, 32-bit
# wine (of the i386 architecture) for the i686 exe's rows, and zip for the
# users' archive. Where the kernel cannot execute 32-bit programs (or with
# DP_WIN32_GUEST=1) those rows run in an i386 Debian guest made with
# mmdebstrap and booted under qemu-system-i386 (GUEST_PKGS, installed only
# then).
WIN_PKGS   := g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix libz-mingw-w64-dev libxxhash-dev googletest wine wine64 \
              wine32:i386 zip unzip file
VERSION    := $(shell sed -n 's/^\#define HARNESS_VERSION "\(.*\)"$$/\1/p' src/lib/harness/header.h)
GUEST_PKGS := mmdebstrap qemu-system-x86 cpio e2fsprogs
GUEST_EMU_PKGS := qemu-user-static binfmt-support arch-test
DIST_ZIP   := build/dist/diskpulse-$(VERSION)-windows.zip
WIN_GTEST := build/gtest-win64/prefix/lib/cmake/GTest


all: build

deps:
	@missing=""; for p in $(PKGS); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q 'install ok installed' || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  echo "installing:$$missing"; \
	  apt-get update -qq -o DPkg::Lock::Timeout=600 && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq -o DPkg::Lock::Timeout=600 $$missing >/dev/null; \
	fi

deps-windows:
	@dpkg --print-foreign-architectures | grep -qx i386 || dpkg --add-architecture i386
	@missing=""; for p in $(WIN_PKGS); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q 'install ok installed' || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  echo "installing:$$missing"; \
	  apt-get update -qq -o DPkg::Lock::Timeout=600 && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq -o DPkg::Lock::Timeout=600 $$missing >/dev/null; \
	fi

windows: deps-windows
	cmake -S . -B build/win32 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake -DCMAKE_BUILD_TYPE=Release -DDP_TESTS=OFF >/dev/null
	cmake --build build/win32 -j $(JOBS)
	cmake -S . -B build/win64 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-x86_64.cmake -DCMAKE_BUILD_TYPE=Release -DDP_TESTS=OFF >/dev/null
	cmake --build build/win64 -j $(JOBS)
	@file build/win32/diskpulse.exe build/win64/diskpulse.exe

# GoogleTest for mingw, built once from Debian's sources.
$(WIN_GTEST)/GTestConfig.cmake: | deps-windows
	cmake -S /usr/src/googletest -B build/gtest-win64 -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/mingw-x86_64.cmake \
	  -DCMAKE_BUILD_TYPE=Release -DBUILD_GMOCK=OFF -DCMAKE_INSTALL_PREFIX=$(CURDIR)/build/gtest-win64/prefix >/dev/null
	cmake --build build/gtest-win64 -j $(JOBS) --target install >/dev/null

test-windows: windows $(WIN_GTEST)/GTestConfig.cmake
	cmake -S . -B build/win64-test -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-x86_64.cmake -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DGTest_DIR=$(CURDIR)/$(WIN_GTEST) >/dev/null
	cmake --build build/win64-test -j $(JOBS)
	tests/wine/run.sh build/win64-test

# The i686 exe's rows under 32-bit wine: natively where the kernel runs
# 32-bit programs, else (or with DP_WIN32_GUEST=1) in the cached i386 guest;
# qemu-user runs the root's i386 maintainer scripts where the kernel cannot.
test-win32: windows
	@if [ "$${DP_WIN32_GUEST:-0}" = 1 ] || ! tests/wine/probe32.sh; then \
	  $(MAKE) --no-print-directory deps PKGS="$(GUEST_PKGS) $$(tests/wine/probe32.sh || echo $(GUEST_EMU_PKGS))"; fi
	tests/wine/win32.sh build/win32/diskpulse.exe

# What a Windows user downloads: the 32-bit exe as diskpulse.exe, the 64-bit
# one as diskpulse-x64.exe, and README-windows.txt with CRLF line ends.
dist: windows
	rm -rf build/dist && mkdir -p build/dist/diskpulse-$(VERSION)
	cp build/win32/diskpulse.exe build/dist/diskpulse-$(VERSION)/diskpulse.exe
	cp build/win64/diskpulse.exe build/dist/diskpulse-$(VERSION)/diskpulse-x64.exe
	sed -e 's/@VERSION@/$(VERSION)/g' -e 's/$$/\r/' docs/README-windows.txt >build/dist/diskpulse-$(VERSION)/README-windows.txt
	cd build/dist && zip -q -X -r diskpulse-$(VERSION)-windows.zip diskpulse-$(VERSION)
	@unzip -l $(DIST_ZIP)

test-dist: dist
	tests/wine/dist_check.sh $(DIST_ZIP)

build: deps
	cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DDP_TESTS=OFF >/dev/null
	cmake --build build -j $(JOBS)

# The Release build with diskpulse-mpi: OpenMPI's packages first, so that the
# build finds them.
build-all: deps-mpi
	@$(MAKE) --no-print-directory build

# The build's own output goes to build/build.log (shown only when it fails),
# so that the run's result line is not buried under it.
run: deps
	@cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DDP_TESTS=OFF >/dev/null
	@mkdir -p build && cmake --build build -j $(JOBS) >build/build.log 2>&1 || { cat build/build.log; exit 1; }
ifeq ($(RUN_FILE),build/scratch.dat)
	@# -U removes only what the run creates: clear a default scratch file left by a killed run
	@rm -f $(RUN_FILE)
endif
	@./build/diskpulse $(RUN_ARGS)

deps-mpi:
	@$(MAKE) --no-print-directory deps PKGS="$(MPI_PKGS)"

deps-fuzz:
	@$(MAKE) --no-print-directory deps PKGS="$(FUZZ_PKGS)"

deps-test:
	@$(MAKE) --no-print-directory deps PKGS="$(TEST_PKGS)"

test: deps deps-mpi deps-fuzz deps-test test-asan test-tsan test-release test-fuzz test-windows test-win32 test-dist

test-asan:
	cmake -S . -B build/asan -DCMAKE_BUILD_TYPE=Debug -DDP_SANITIZE=address >/dev/null
	cmake --build build/asan -j $(JOBS)
	cd build/asan && ctest --output-on-failure -j $(JOBS)

test-tsan:
	cmake -S . -B build/tsan -DCMAKE_BUILD_TYPE=Debug -DDP_SANITIZE=thread >/dev/null
	cmake --build build/tsan -j $(JOBS) --target dp_threaded_tests
	cd build/tsan && ctest --output-on-failure -L threaded

fuzz-build:
	CC=clang CXX=clang++ cmake -S . -B build/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDP_FUZZ=ON -DDP_TESTS=OFF >/dev/null
	cmake --build build/fuzz -j $(JOBS)

# -close_fd_mask=3: the targets' own output (usage texts, skipped lines) is
# not the fuzzer's; its reports still reach standard error.
define fuzz_run
	@for t in $(FUZZ_TARGETS); do \
	  mkdir -p build/fuzz/corpus/$$t build/fuzz/artifacts; \
	  echo "fuzz_$$t: $(1) s"; \
	  build/fuzz/fuzz/fuzz_$$t -max_total_time=$(1) -close_fd_mask=3 -print_final_stats=1 \
	    -artifact_prefix=build/fuzz/artifacts/$$t- build/fuzz/corpus/$$t fuzz/corpus/$$t 2>&1 | \
	    grep -E '^(stat::number_of_executed_units|stat::average_exec_per_sec|==[0-9]+==|SUMMARY|Done)'; \
	  [ $${PIPESTATUS[0]} -eq 0 ] || { echo "fuzz_$$t failed: see build/fuzz/artifacts"; exit 1; }; \
	done
endef

test-fuzz: fuzz-build
	$(call fuzz_run,$(FUZZ_SMOKE))

fuzz: deps deps-fuzz fuzz-build
	$(call fuzz_run,$(FUZZ_TIME))

# The end-to-end and command-line tests (built with the sanitizer tree) run
# the Release+LTO binary that `make build` makes and users run.
test-release: build
	cmake -S . -B build/asan -DCMAKE_BUILD_TYPE=Debug -DDP_SANITIZE=address >/dev/null
	cmake --build build/asan -j $(JOBS) --target test_e2e test_cli
	cd build/asan && DP_BINARY=$(CURDIR)/build/diskpulse ctest --output-on-failure -j $(JOBS) -L '^(e2e|cli)$$'

bench: build
	bench/run.sh

install: $(INSTALL_BUILD)
	@for b in $(BIN) $(MPI_BIN); do test -x $$b || { echo "$$b not found"; exit 2; }; done
	install -D -m 0755 $(BIN) $(DESTDIR)$(PREFIX)/bin/diskpulse
	install -D -m 0755 $(MPI_BIN) $(DESTDIR)$(PREFIX)/bin/diskpulse-mpi
	install -D -m 0644 doc/diskpulse.1 $(DESTDIR)$(PREFIX)/share/man/man1/diskpulse.1
	install -D -m 0644 doc/diskpulse-mpi.1 $(DESTDIR)$(PREFIX)/share/man/man1/diskpulse-mpi.1
	install -D -m 0644 doc/diskpulse.bash-completion \
	  $(DESTDIR)$(PREFIX)/share/bash-completion/completions/diskpulse

clean:
	rm -rf build

# One style for every source and test file (.clang-format at the top).
format:
	@$(MAKE) --no-print-directory deps PKGS=clang-format
	git ls-files '*.cpp' '*.h' | xargs clang-format -i

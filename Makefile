# make run   - install what is missing, build, run one benchmark on a scratch file
# make test  - install what is missing, build with sanitizers, run every test,
#              then the end-to-end tests once more against the Release binary
# make bench - side-by-side figures against fio (see bench/)
# make windows - build/win32/diskpulse.exe (and build/win64/) with mingw-w64

SHELL := /bin/bash
JOBS  ?= $(shell nproc)
PKGS  := g++ cmake make zlib1g-dev liburing-dev libgtest-dev fio strace chrony util-linux e2fsprogs procps time valgrind

# The default benchmark: 30 seconds would be long for a first look; 5 seconds of
# 16 MiB sequential uncached reads over a 256 MiB scratch file, removed at exit.
RUN_FILE ?= build/scratch.dat
RUN_ARGS ?= -f $(RUN_FILE) -u 256M -t 5 -U

# The Windows build: Debian's mingw-w64 compilers (posix thread model) and
# zlib, GoogleTest's sources, and wine to run the x86_64 build's tests.
WIN_PKGS  := g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix libz-mingw-w64-dev googletest wine wine64
WIN_GTEST := build/gtest-win64/prefix/lib/cmake/GTest

.PHONY: all deps build run test test-asan test-tsan test-release bench clean deps-windows windows test-windows

all: build

deps:
	@missing=""; for p in $(PKGS); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q 'install ok installed' || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  echo "installing:$$missing"; \
	  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $$missing >/dev/null; \
	fi

deps-windows:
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
	tests/wine/run.sh build/win64-test build/win32/diskpulse.exe

build: deps
	cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DDP_TESTS=OFF >/dev/null
	cmake --build build -j $(JOBS)

run: build
ifeq ($(RUN_FILE),build/scratch.dat)
	@# -U removes only what the run creates: clear a default scratch file left by a killed run
	@rm -f $(RUN_FILE)
endif
	./build/diskpulse $(RUN_ARGS)

test: deps test-asan test-tsan test-release test-windows

test-asan:
	cmake -S . -B build/asan -DCMAKE_BUILD_TYPE=Debug -DDP_SANITIZE=address >/dev/null
	cmake --build build/asan -j $(JOBS)
	cd build/asan && ctest --output-on-failure -j $(JOBS)

test-tsan:
	cmake -S . -B build/tsan -DCMAKE_BUILD_TYPE=Debug -DDP_SANITIZE=thread >/dev/null
	cmake --build build/tsan -j $(JOBS) --target dp_threaded_tests
	cd build/tsan && ctest --output-on-failure -L threaded

# The end-to-end and command-line tests (built with the sanitizer tree) run
# the Release+LTO binary that `make build` makes and users run.
test-release: build
	cmake -S . -B build/asan -DCMAKE_BUILD_TYPE=Debug -DDP_SANITIZE=address >/dev/null
	cmake --build build/asan -j $(JOBS) --target test_e2e test_cli
	cd build/asan && DP_BINARY=$(CURDIR)/build/diskpulse ctest --output-on-failure -j $(JOBS) -L '^(e2e|cli)$$'

bench: build
	bench/run.sh

clean:
	rm -rf build

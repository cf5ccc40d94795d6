# make run   - install what is missing, build, run one benchmark on a scratch file
# make test  - install what is missing, build with sanitizers, run every test,
#              then the end-to-end tests once more against the Release binary
# make bench - side-by-side figures against fio (see bench/)
# make windows - build/win32/diskpulse.exe (and build/win64/) with mingw-w64

SHELL := /bin/bash
JOBS  ?= $(shell nproc)
PKGS  := g++ cmake make zlib1g-dev liburing-dev libaio-dev libgtest-dev nlohmann-json3-dev fio strace chrony util-linux e2fsprogs procps time valgrind
# diskpulse-mpi is built when these are there; `make test` installs them, `make run` does not.
MPI_PKGS := libopenmpi-dev openmpi-bin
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

# make install: the binary, its man page and bash completion under
# $(DESTDIR)$(PREFIX). BIN is the binary installed (make build makes it).
PREFIX  ?= /usr/local
DESTDIR ?=
BIN     ?= build/diskpulse

.PHONY: all deps deps-mpi deps-fuzz build run test test-asan test-tsan test-release test-fuzz fuzz fuzz-build bench install clean deps-windows windows test-windows format

# The Windows build: Debian's mingw-w64 compilers (posix thread model) and
# zlib, GoogleTest's sources, and wine to run the x86_64 build's tests;
# 32-bit wine (of the i386 architecture) and qemu-i386 for the i686 exe's
# smoke run where the kernel cannot execute 32-bit programs.
WIN_PKGS  := g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix libz-mingw-w64-dev googletest wine wine64 \
             qemu-user-static wine32:i386
WIN_GTEST := build/gtest-win64/prefix/lib/cmake/GTest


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
	tests/wine/run.sh build/win64-test build/win32/diskpulse.exe

build: deps
	cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DDP_TESTS=OFF >/dev/null
	cmake --build build -j $(JOBS)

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

test: deps deps-mpi deps-fuzz test-asan test-tsan test-release test-fuzz test-windows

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

install:
	@test -x $(BIN) || { echo "$(BIN) not found: run 'make build' first"; exit 2; }
	install -D -m 0755 $(BIN) $(DESTDIR)$(PREFIX)/bin/diskpulse
	install -D -m 0644 doc/diskpulse.1 $(DESTDIR)$(PREFIX)/share/man/man1/diskpulse.1
	install -D -m 0644 doc/diskpulse.bash-completion \
	  $(DESTDIR)$(PREFIX)/share/bash-completion/completions/diskpulse

clean:
	rm -rf build

# One style for every source and test file (.clang-format at the top).
format:
	@$(MAKE) --no-print-directory deps PKGS=clang-format
	git ls-files '*.cpp' '*.h' | xargs clang-format -i

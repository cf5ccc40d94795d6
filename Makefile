# make run   - install what is missing, build, run one benchmark on a scratch file
# make test  - install what is missing, build with sanitizers, run every test,
#              then the end-to-end tests once more against the Release binary
# make bench - side-by-side figures against fio (see bench/)

SHELL := /bin/bash
JOBS  ?= $(shell nproc)
PKGS  := g++ cmake make zlib1g-dev liburing-dev libgtest-dev fio strace chrony util-linux e2fsprogs procps time valgrind

# The default benchmark: 30 seconds would be long for a first look; 5 seconds of
# 16 MiB sequential uncached reads over a 256 MiB scratch file, removed at exit.
RUN_FILE ?= build/scratch.dat
RUN_ARGS ?= -f $(RUN_FILE) -u 256M -t 5 -U

.PHONY: all deps build run test test-asan test-tsan test-release bench clean

all: build

deps:
	@missing=""; for p in $(PKGS); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q 'install ok installed' || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  echo "installing:$$missing"; \
	  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $$missing >/dev/null; \
	fi

build: deps
	cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DDP_TESTS=OFF >/dev/null
	cmake --build build -j $(JOBS)

run: build
ifeq ($(RUN_FILE),build/scratch.dat)
	@# -U removes only what the run creates: clear a default scratch file left by a killed run
	@rm -f $(RUN_FILE)
endif
	./build/diskpulse $(RUN_ARGS)

test: deps test-asan test-tsan test-release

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

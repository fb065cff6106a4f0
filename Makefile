# One entry point for a fresh Debian 12 machine (run as root for the set-up).
BUILD      ?= build
JOBS       ?= $(shell nproc)
CMAKE_ARGS ?=
PACKAGES   := cmake g++ make pkg-config python3 libgtest-dev qt6-base-dev libcli11-dev \
              libjpeg62-turbo-dev libgif-dev libuemf-dev fonts-dejavu-core gdal-bin xvfb xauth \
              libtiff-dev libpng-dev python3-gdal python3-pil libgmp-dev \
              qt6-translations-l10n

.PHONY: all deps build test demo test-sanitize fuzz bench screenshot clean package

all: build

# Installs only what is missing, so a machine that has everything stays quiet.
deps:
	@missing=$$(for p in $(PACKAGES); do dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q '^install ok installed' || echo $$p; done); \
	if [ -n "$$missing" ]; then \
	  echo "Installing:" $$missing; \
	  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $$missing >/dev/null; \
	fi

$(BUILD)/CMakeCache.txt: | deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_ARGS)

build: deps $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j $(JOBS)

# The whole suite under AddressSanitizer and UndefinedBehaviorSanitizer.
test-sanitize:
	$(MAKE) test BUILD=build-sanitize CMAKE_ARGS="-DMAPOTVAR_SANITIZE=ON"

demo: build
	@mkdir -p $(BUILD)/demo
	$(BUILD)/bin/mapotvar-batch --info examples/sheet.mvp
	$(BUILD)/bin/mapotvar-batch --world-file -o $(BUILD)/demo/sheet-jtsk.bmp examples/sheet.mvp
	@echo "Output: $(BUILD)/demo/sheet-jtsk.bmp (with sheet-jtsk.bpw and sheet-jtsk.bmp.aux.xml beside it)"
	$(BUILD)/bin/mapotvar-batch -o $(BUILD)/demo/sheet-jtsk.tif examples/sheet.mvp
	@echo "Output: $(BUILD)/demo/sheet-jtsk.tif (the same sheet as a Cloud Optimized GeoTIFF, EPSG:5514 inside)"

# Every reader of outside bytes under libFuzzer (clang), FUZZ_SECONDS each.
FUZZ_SECONDS ?= 180
fuzz: deps
	@for p in clang libclang-rt-14-dev; do dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q '^install ok installed' || missing="$$missing $$p"; done; \
	if [ -n "$$missing" ]; then apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $$missing >/dev/null; fi
	@[ -f build-fuzz/CMakeCache.txt ] || CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMAPOTVAR_FUZZ=ON -DBUILD_TESTING=OFF >/dev/null
	cmake --build build-fuzz -j $(JOBS) >/dev/null
	tests/fuzz/run_fuzzers.sh build-fuzz $(FUZZ_SECONDS)

# Speed and memory figures (not part of the tests). BENCH_BEFORE: a second
# build folder whose start-up the start-up benchmark pairs with this one's.
BENCH_BEFORE ?=
bench: build
	python3 bench/startup_benchmark.py $(BUILD) "$(BENCH_BEFORE)"
	$(BUILD)/bin/mapotvar-bench-load
	python3 bench/raster_benchmark.py $(BUILD)
	python3 bench/control_benchmark.py $(BUILD)
	python3 bench/geotiff_benchmark.py $(BUILD)
	python3 bench/batch_benchmark.py $(BUILD)
	QT_QPA_PLATFORM=offscreen $(BUILD)/bin/mapotvar-bench-preview
	$(BUILD)/bin/mapotvar-bench-sheet
	$(BUILD)/bin/mapotvar-bench-frame
	QT_QPA_PLATFORM=offscreen $(BUILD)/bin/mapotvar-bench-preview 39732 56173
	QT_QPA_PLATFORM=offscreen $(BUILD)/bin/mapotvar-bench-overlay
	@[ -x /usr/bin/time ] || (apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends time >/dev/null)
	python3 bench/bombs.py $(BUILD)
	python3 bench/crosses_benchmark.py $(BUILD)
	python3 bench/other_sheets.py $(BUILD)

# A one-node Slurm and GNU Parallel on this machine run a dozen sheets; the
# outputs must be the local runs' bytes (tools/cluster_demo.sh; as root).
.PHONY: cluster-demo
CLUSTER_PACKAGES := slurm-wlm munge parallel
cluster-demo: build
	@missing=$$(for p in $(CLUSTER_PACKAGES); do dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q '^install ok installed' || echo $$p; done); \
	if [ -n "$$missing" ]; then \
	  echo "Installing:" $$missing; \
	  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $$missing >/dev/null; \
	fi
	tools/cluster_demo.sh $(BUILD)

# The window on the bundled example under Xvfb, as a person sees it.
screenshot: build
	@command -v xdotool >/dev/null || (apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends xdotool >/dev/null)
	tools/screenshot.sh $(BUILD) docs/window.png examples/sheet.mvp
	tools/screenshot.sh --run $(BUILD) docs/window-run.png
	tools/screenshot.sh --points $(BUILD) docs/window-points.png
	tools/screenshot.sh --find $(BUILD) docs/window-find.png

# The Debian package mapotvar_VERSION_amd64.deb in this folder (CPack; the
# dependencies from dpkg-shlibdeps, the icons drawn by rsvg-convert).
PACKAGE_TOOLS := dpkg-dev file librsvg2-bin
package: build
	@missing=$$(for p in $(PACKAGE_TOOLS); do dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q '^install ok installed' || echo $$p; done); \
	if [ -n "$$missing" ]; then apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $$missing >/dev/null; fi
	cmake -S . -B $(BUILD) >/dev/null
	cmake --build $(BUILD) -j $(JOBS)
	rm -f $(BUILD)/package/mapotvar_*.deb mapotvar_*.deb
	cd $(BUILD) && cpack -G DEB -B "$$PWD/package"
	cp $(BUILD)/package/mapotvar_*.deb .

clean:
	rm -rf build build-sanitize build-fuzz

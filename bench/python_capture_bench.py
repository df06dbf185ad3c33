#!/usr/bin/python3
"""Capture through the Python binding against the same capture from C++, in one process.

A scenario camera (tests/python/scenarios/capture_1080p60.yaml: 1920x1080 YUY2 at 60 frames per
second, the simulated source of tests/sim making plain black frames, cheap to make) streams through
the scenario build of the library (<build>/python-sim). The same stream is taken FRAMES frames at a
time
  (a) by a C++ loop of KxGetImage into one buffer (capture_loop of the test hooks), and
  (b) by a Python loop of pykestrosdk.KxGetImage, one new NumPy array per frame.
Printed per loop: the process CPU time per frame (GStreamer's threads and the caller), the caller
thread's CPU time per frame (the binding's own share: the call, the wait and the copy), the frames
received per frame the source made (1 means none was missed), and the ratios b/a of both CPU
figures. The goal is a ratio of 1.15 or less, on the caller's share too. Nothing is asserted; run it
on an otherwise idle machine.

    /usr/bin/python3 bench/python_capture_bench.py [--frames N] [--rounds R] [--calls C]

KX_BUILD_DIR names the build folder (default build/).
"""

import argparse
import ctypes
import json
import os
import pathlib
import subprocess
import sys
import time

REPOSITORY = pathlib.Path(__file__).resolve().parents[1]
BUILD_DIR = pathlib.Path(os.environ.get("KX_BUILD_DIR", REPOSITORY / "build")).resolve()
STAGE = BUILD_DIR / "python-sim"
SCENARIO = REPOSITORY / "tests" / "python" / "scenarios" / "capture_1080p60.yaml"


def frames_produced(library):
    return json.loads(library.kx_sim_world_record())["cameras"][0]["frames_produced"]


def measure(library, capture, frames):
    produced = frames_produced(library)
    cpu, caller, wall = time.process_time(), time.thread_time(), time.monotonic()
    received = capture(frames)
    cpu, caller = time.process_time() - cpu, time.thread_time() - caller
    wall = time.monotonic() - wall
    produced = frames_produced(library) - produced
    return {"cpu_us_per_frame": 1e6 * cpu / max(received, 1),
            "caller_cpu_us_per_frame": 1e6 * caller / max(received, 1),
            "received_per_produced": received / max(produced, 1),
            "received": received, "seconds": wall}


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--frames", type=int, default=600)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--calls", type=int, default=20000)
    arguments = parser.parse_args()

    if os.environ.get("KX_SIM_SCENARIO") != str(SCENARIO):
        # The world is built when the library loads: start again with it named.
        env = dict(os.environ, KX_SIM_SCENARIO=str(SCENARIO))
        sys.exit(subprocess.call([sys.executable, __file__] + sys.argv[1:], env=env))

    sys.path.insert(0, str(STAGE))
    sys.path.append(str(BUILD_DIR / "tests" / "python"))
    import pykestrosdk as kx
    import kx_binding_test_hooks as hooks

    library = ctypes.CDLL(str(next((STAGE / "pykestrosdk.libs").glob("libKestroSDK.so.*"))))
    library.kx_sim_world_record.restype = ctypes.c_char_p

    camera = kx.KxInitialCameraDevice(0)
    assert camera is not None and kx.KxOpen(camera) == 0
    status, formats = kx.KxGetFormatList(camera)
    fmt = next(f for f in formats if (f.width, f.height, f.format) ==
               (1920, 1080, kx.KX_IMAGE_FORMAT_YUY2))
    assert kx.KxSetFormat(camera, fmt) == 0 and kx.KxStartStreaming(camera) == 0
    capacity = fmt.width * fmt.height * 3

    def cpp_loop(frames):
        return hooks.capture_loop(camera, frames, 1000, capacity)

    def python_loop(frames, timeout_ms=1000):
        received = 0
        for _ in range(frames):
            result, _frame = kx.KxGetImage(camera, timeout_ms, fmt)
            received += result == kx.KX_SUCCESS
        return received

    def call_cost(loop):
        # Calls that do not wait (timeout 0, nearly all answered "timeout"): the cost of the call
        # itself with the caller's caches warm, where a waiting loop meets them cold each frame.
        caller = time.thread_time()
        loop()
        return 1e6 * (time.thread_time() - caller) / arguments.calls

    # Warm up both loops: pipeline running, NumPy imported, the heap grown to hold the frames.
    cpp_loop(30)
    python_loop(30)
    results = {"a": [], "b": []}
    for _ in range(arguments.rounds):
        results["a"].append(measure(library, cpp_loop, arguments.frames))
        results["b"].append(measure(library, python_loop, arguments.frames))
    cpp_call = call_cost(lambda: hooks.capture_loop(camera, arguments.calls, 0, capacity))
    python_call = call_cost(lambda: python_loop(arguments.calls, 0))
    kx.KxStopStreaming(camera)
    kx.KxClose(camera)

    def mean(key, loop):
        # The median round: one round disturbed by the rest of the machine moves it little.
        values = sorted(r[key] for r in results[loop])
        middle = len(values) // 2
        return values[middle] if len(values) % 2 else (values[middle - 1] + values[middle]) / 2

    def ratio(key):
        return mean(key, "b") / mean(key, "a")

    print(f"1920x1080 YUY2 (black) at 60 fps, {arguments.rounds} rounds of {arguments.frames} "
          "frames")
    for loop, name in (("a", "C++ KxGetImage loop"), ("b", "Python KxGetImage loop")):
        print(f"  ({loop}) {name:24s} CPU {mean('cpu_us_per_frame', loop):8.0f} us/frame   "
              f"caller {mean('caller_cpu_us_per_frame', loop):8.0f} us/frame   "
              f"received/produced {mean('received_per_produced', loop):.3f}")
    print(f"  CPU ratio b/a: process {ratio('cpu_us_per_frame'):.3f}, "
          f"caller thread {ratio('caller_cpu_us_per_frame'):.3f}  (goal: 1.15 or less)")
    print(f"  a call that does not wait (timeout 0, {arguments.calls} calls): C++ {cpp_call:.1f} us, "
          f"Python {python_call:.1f} us, caller thread")


if __name__ == "__main__":
    main()

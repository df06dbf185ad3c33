"""A process of multiprocessing's fork start method (Linux's default) logs while threads of its
parent log: each child's lines reach its console and the log file, and it ends, every time."""

import subprocess
import sys
import textwrap

PROGRAM = textwrap.dedent("""
    import multiprocessing, os, sys, threading
    sys.path.insert(0, sys.argv[1])
    import pykestrosdk

    folder = sys.argv[2]
    assert pykestrosdk.KxSetLogFile(folder) == 0

    def log_without_pause():
        while True:
            pykestrosdk.HelloKestroSDK()

    for _ in range(4):
        threading.Thread(target=log_without_pause, daemon=True).start()

    def child(run):
        console = os.path.join(folder, f"console-{run}")
        os.dup2(os.open(console, os.O_WRONLY | os.O_CREAT, 0o600), 1)
        pykestrosdk.HelloKestroSDK()
        with open(console) as lines:
            sys.exit(0 if "Hello KestroSDK!" in lines.read() else 3)

    context = multiprocessing.get_context("fork")
    failed = []
    for run in range(20):
        process = context.Process(target=child, args=(run,))
        process.start()
        process.join(20)
        if process.is_alive():
            process.kill()
            process.join()
            failed.append(f"run {run} hung")
        elif process.exitcode != 0:
            failed.append(f"run {run} ended with {process.exitcode}")
    print("; ".join(failed) or "every child ended", file=sys.stderr)
    os._exit(1 if failed else 0)
""")


def test_children_forked_while_threads_log_log_and_end(stage, tmp_path):
    program = subprocess.run(
        [sys.executable, "-c", PROGRAM, str(stage), str(tmp_path / "logs")],
        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, timeout=600)
    assert program.returncode == 0, program.stderr
    assert "every child ended" in program.stderr
    assert "Hello KestroSDK!" in (tmp_path / "logs" / "kslog.log").read_text()

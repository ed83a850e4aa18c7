#!/usr/bin/env python3
"""Attacks one writer (a case of writer_cases.py) and checks what it leaves.

  attack_writer.py --case NAME --bin DIR --source DIR --pins TABLE --shim LIB MODE...

Modes:
  kill   SIGKILL at many of its file system calls (through the LD_PRELOAD shim); after each kill the
         target holds nothing, the complete output or (in-place writers) a prefix of it, only the
         temporaries the design names lie beside it, and the next run succeeds.
  fault  one write, fsync, link, rename, mkdir, openat or close fails with EIO, ENOSPC or EDQUOT; the
         run refuses in one line with a non-zero status and leaves nothing (no-replace writers) or
         what its design leaves, or it succeeds with the complete output and no failed sync of it.
  race   several runs publish to one target at once: exactly one succeeds (no-replace writers) and
         the survivor is complete.
  limits the run meets a small address-space or file-size limit: it refuses in one line (or
         succeeds whole) and leaves what its design leaves after a refusal.
  swap   the run is stopped at a call and a link, a directory or a foreign file is planted at the
         target or in its staging directory: the planted entry is never followed, replaced or
         published. A writer that stages a directory is stopped between its fill and its move,
         and looks at the staging directory last, after its sync, just before the move.
Prints one line per finding and a closing "N passed, N failed" line; exits 1 on any finding.
"""

import argparse
import os
import resource
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import writer_cases  # noqa: E402

FAULT_FAMILIES = ["write", "fsync", "link", "rename", "mkdir", "openat", "close"]
FAULT_ERRNOS = ["EIO", "ENOSPC", "EDQUOT"]
MAX_KILL_POINTS = 36
# Writers that regenerate the scientific state take seconds a run: fewer points for them.
HEAVY_KILL_POINTS = 12


def snapshot(path):
    """What lies at path: None, ("file", bytes), ("dir", {name: bytes}) or ("other", kind)."""
    if not os.path.lexists(path):
        return None
    if os.path.islink(path):
        return ("other", "link")
    if os.path.isdir(path):
        members = {}
        for name in sorted(os.listdir(path)):
            member = os.path.join(path, name)
            if os.path.islink(member) or not os.path.isfile(member):
                members[name] = ("other",)
            else:
                with open(member, "rb") as f:
                    members[name] = f.read()
        return ("dir", members)
    if os.path.isfile(path):
        with open(path, "rb") as f:
            return ("file", f.read())
    return ("other", "special")


def is_prefix_state(state, complete):
    """True when state is what an in-place writer may leave on its way to complete."""
    if state is None or state == complete:
        return True
    if state[0] != complete[0]:
        return False
    if state[0] == "file":
        return complete[1].startswith(state[1])
    if state[0] == "dir":
        for name, data in state[1].items():
            if name not in complete[1] or not isinstance(data, bytes) or not complete[1][name].startswith(data):
                return False
        return True
    return False


def describe(state):
    if state is None:
        return "nothing"
    if state[0] == "file":
        return "a file of %d bytes" % len(state[1])
    if state[0] == "dir":
        return "a directory of %s" % sorted(state[1])
    return "a " + state[1]


class Attack:
    def __init__(self, args):
        self.case = writer_cases.case_named(args.case)
        self.tools = writer_cases.Tools(args.bin, args.source)
        self.tools.pins = args.pins
        self.shim = args.shim
        self.work = tempfile.mkdtemp(prefix="nimbrel-attack-", dir=args.scratch)
        self.inputs = os.path.join(self.work, "in")
        self.parent = os.path.join(self.work, "pub")
        self.target = os.path.join(self.parent, self.case.target)
        os.mkdir(self.inputs)
        self.case.setup(self.tools, self.inputs)
        self.passed = 0
        self.failed = 0
        self.complete = None
        self.calls = []

    def close(self):
        shutil.rmtree(self.work, ignore_errors=True)

    def finding(self, what, text):
        self.failed += 1
        print("%s: %s: %s" % (self.case.name, what, text))

    def check(self, what, ok, text):
        if ok:
            self.passed += 1
        else:
            self.finding(what, text)
        return ok

    def fresh_parent(self):
        if os.path.lexists(self.parent):
            for root, dirs, _ in os.walk(self.parent):
                for d in dirs:
                    os.chmod(os.path.join(root, d), 0o755)
            shutil.rmtree(self.parent)
        os.mkdir(self.parent)

    def words(self, target=None):
        return [self.tools.program(self.case.program)] + self.case.argv(self.tools, self.inputs, target or self.target)

    def run(self, env_extra=None, target=None, stop_hook=None, limits=()):
        """Runs the writer; returns (status, stdout, stderr). A negative status is a signal.
        limits: (resource, bytes) pairs set in the child before it starts the program."""
        env = dict(os.environ)
        env.pop("LD_PRELOAD", None)
        if env_extra:
            env.update(env_extra)
            env["LD_PRELOAD"] = self.shim
        # Pipes, not files: a file-size limit must bear on the program's outputs, never on the
        # refusal line the test reads.
        def set_limits():
            for resource_id, value in limits:
                resource.setrlimit(resource_id, (value, value))

        process = subprocess.Popen(self.words(target), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                   stdin=subprocess.DEVNULL, env=env, cwd=self.work,
                                   preexec_fn=set_limits if limits else None)
        streams = {}
        readers = [threading.Thread(target=lambda name=name, pipe=pipe: streams.update({name: pipe.read()}))
                   for name, pipe in (("out", process.stdout), ("err", process.stderr))]
        for reader in readers:
            reader.start()
        status = self.wait(process, stop_hook)
        for reader in readers:
            reader.join()
        process.stdout.close()
        process.stderr.close()
        return status, streams["out"].decode("utf-8", "replace"), streams["err"].decode("utf-8", "replace")

    @staticmethod
    def wait(process, stop_hook):
        while True:
            _, raw = os.waitpid(process.pid, os.WUNTRACED)
            if os.WIFSTOPPED(raw):
                if stop_hook:
                    stop_hook()
                os.kill(process.pid, signal.SIGCONT)
                continue
            process.returncode = os.waitstatus_to_exitcode(raw)
            return process.returncode

    def leftovers(self):
        return sorted(n for n in os.listdir(self.parent) if n != self.case.target and n not in self.case.companions)

    def reference(self):
        """A clean run under the shim in counting mode: the complete output and the calls it makes.
        Made once for all modes: every output is deterministic, and a production-size writer's run
        is the cost of the case."""
        if self.complete is not None:
            return self.complete
        self.fresh_parent()
        log = os.path.join(self.work, "calls.log")
        if os.path.exists(log):
            os.unlink(log)
        status, _, err = self.run({"NIMBREL_SHIM_LOG": log})
        if status != 0:
            raise SystemExit("%s: the clean run failed (%d): %s" % (self.case.name, status, err.strip()))
        self.complete = snapshot(self.target)
        with open(log) as f:
            self.calls = [line.rstrip("\n").split(" ", 1) for line in f]
        return self.complete

    def check_refusal_line(self, what, status, err, stop_allowed=False):
        """stop_allowed: a worker thread that cannot start stops the process by design, with one line
        and status 101 (no program prefix: the stop is not a refusal of the input)."""
        one_line = err.endswith("\n") and err.count("\n") == 1
        refused = 0 < status < 100 and one_line and err.startswith(self.case.refusal_prefix)
        stopped = stop_allowed and status == 101 and one_line
        return self.check(what, refused or stopped,
                          "status %d with standard error %r (one refusal line and a status below 100 expected)"
                          % (status, err[:300]))

    def check_target(self, what, allow_prefix):
        state = snapshot(self.target)
        ok = state is None or state == self.complete or (allow_prefix and is_prefix_state(state, self.complete))
        self.check(what, ok, "the target holds %s, neither nothing nor the complete output" % describe(state))
        return state

    def check_leftovers(self, what, allowed):
        stray = [n for n in self.leftovers() if not any(p.match(n) for p in allowed)]
        self.check(what, not stray, "left %s beside the target" % stray)

    # kill --------------------------------------------------------------------------------------------
    def kill_points(self):
        total = len(self.calls)
        every = [k + 1 for k, (family, _) in enumerate(self.calls) if family != "write"]
        writes = [k + 1 for k, (family, _) in enumerate(self.calls) if family == "write"]
        if len(writes) > 12:
            step = len(writes) / 12.0
            writes = sorted({writes[int(step * n)] for n in range(12)} | {writes[-1]})
        points = sorted(set(every) | set(writes) | {total})
        most = HEAVY_KILL_POINTS if self.case.heavy else MAX_KILL_POINTS
        keep = most // 3
        if len(points) > most:
            # Keep the last calls (the link, the moves and the syncs) and spread the rest.
            tail = points[-keep:]
            head = points[:-keep]
            step = len(head) / float(most - keep)
            points = sorted({head[int(step * n)] for n in range(most - keep)} | set(tail))
        return points

    def attack_kill(self):
        self.reference()
        points = self.kill_points()
        for at in points:
            what = "kill at call %d of %d (%s)" % (at, len(self.calls), " ".join(self.calls[at - 1]))
            self.fresh_parent()
            status, _, err = self.run({"NIMBREL_SHIM_AT": str(at), "NIMBREL_SHIM_ACTION": "kill"})
            self.check(what, status == -signal.SIGKILL, "ended with status %d, not killed: %s" % (status, err.strip()))
            state = self.check_target(what, self.case.policy == "in_place")
            self.check_leftovers(what, self.case.kill_leftovers)
            # An empty parent is where the clean run started, and that run succeeded: a next run
            # proves something only past a kill that left something behind.
            if state == self.complete or not os.listdir(self.parent):
                continue
            if state is not None:
                # A partial in-place output is the user's to remove before running again.
                shutil.rmtree(self.target) if os.path.isdir(self.target) else os.unlink(self.target)
            status, _, err = self.run()
            self.check(what + ", next run", status == 0 and snapshot(self.target) == self.complete,
                       "the next run ended with %d: %s" % (status, err.strip()))
        return len(points)

    # fault -------------------------------------------------------------------------------------------
    def fault_points(self):
        points = []
        for family in FAULT_FAMILIES:
            indices = [k for k, (f, _) in enumerate(self.calls) if f == family]
            if not indices:
                continue
            count = len(indices)
            wanted = {0, count - 1} if self.case.heavy else {0, 1, count // 2, count - 2, count - 1}
            chosen = sorted(wanted & set(range(count)))
            for n, i in enumerate(chosen):
                points.append((family, i + 1, FAULT_ERRNOS[(len(points) + n) % 3], self.calls[indices[i]][1]))
        return points

    def is_output_path(self, path):
        return path == self.parent or path.startswith(self.parent + "/")

    def attack_fault(self):
        self.reference()
        points = self.fault_points()
        for family, at, errno_name, path in points:
            what = "%s %d (%s) fails with %s" % (family, at, path, errno_name)
            self.fresh_parent()
            status, _, err = self.run({"NIMBREL_SHIM_CALLS": family, "NIMBREL_SHIM_AT": str(at),
                                       "NIMBREL_SHIM_ACTION": errno_name})
            if status == 0:
                state = snapshot(self.target)
                self.check(what, state == self.complete,
                           "reported success but the target holds %s" % describe(state))
                self.check(what, not (family == "fsync" and self.is_output_path(path)),
                           "reported success although the output's sync failed")
                self.check_leftovers(what, [])
                continue
            self.check_refusal_line(what, status, err)
            self.check_target(what, self.case.policy == "in_place")
            self.check_leftovers(what, self.case.fault_leftovers)
        return len(points)

    # race --------------------------------------------------------------------------------------------
    def attack_race(self):
        self.reference()
        runners, rounds = (4, 2) if self.case.heavy else (6, 4)
        env = dict(os.environ)
        env.pop("LD_PRELOAD", None)
        for round_index in range(rounds):
            what = "race of %d runs, round %d" % (runners, round_index + 1)
            self.fresh_parent()
            processes = [subprocess.Popen(self.words(), stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                          stdin=subprocess.DEVNULL, env=env, cwd=self.work)
                         for _ in range(runners)]
            results = [(p.wait(), p.stderr.read().decode("utf-8", "replace")) for p in processes]
            for p in processes:
                p.stderr.close()
            winners = [s for s, _ in results if s == 0]
            if self.case.policy == "replace":
                self.check(what, len(winners) >= 1, "no run succeeded: %s" % results)
            else:
                self.check(what, len(winners) == 1, "%d runs succeeded: %s" % (len(winners), results))
            for status, err in results:
                if status != 0:
                    self.check_refusal_line(what + ", a loser", status, err)
            self.check(what, snapshot(self.target) == self.complete, "the survivor is not the complete output")
            self.check_leftovers(what, [])
        return rounds

    # limits ------------------------------------------------------------------------------------------
    def output_nbytes(self):
        if self.complete[0] == "file":
            return len(self.complete[1])
        return max(len(data) for data in self.complete[1].values() if isinstance(data, bytes))

    def attack_limits(self):
        self.reference()
        largest = self.output_nbytes()
        cases = [("address space %d MiB" % (m >> 20), resource.RLIMIT_AS, m)
                 for m in (16 << 20, 64 << 20, 256 << 20)]
        cases += [("file size %d bytes" % n, resource.RLIMIT_FSIZE, n)
                  for n in sorted({0, 4096, largest // 2}) if n < largest]
        for what, resource_id, value in cases:
            self.fresh_parent()
            status, _, err = self.run(limits=[(resource_id, value)])
            if status == 0:
                state = snapshot(self.target)
                self.check(what, state == self.complete, "reported success but the target holds %s" % describe(state))
                continue
            self.check_refusal_line(what, status, err, stop_allowed=resource_id == resource.RLIMIT_AS)
            self.check_target(what, self.case.policy == "in_place")
            self.check_leftovers(what, self.case.fault_leftovers)
        return len(cases)

    # swap --------------------------------------------------------------------------------------------
    def staging_window(self):
        """For a writer that fills a hidden staging directory and moves it into place: the call
        numbers of the staging directory's creation, of the last open before the move (the look
        at its synced contents) and of the move; None for any other writer."""
        staging = self.case.kill_leftovers
        made = [k + 1 for k, (family, path) in enumerate(self.calls)
                if family == "mkdir" and any(p.match(os.path.basename(path)) for p in staging)]
        if not made:
            return None
        moves = [k + 1 for k, (family, _) in enumerate(self.calls) if family == "rename" and k + 1 > made[0]]
        if not moves:
            return None
        opens = [k + 1 for k, (family, _) in enumerate(self.calls)
                 if family == "openat" and made[0] < k + 1 < moves[0]]
        return made[0], (opens[-1] if opens else made[0]), moves[0]

    def window_points(self, window):
        """Stops between the fill and the move: its first call, calls spread over the fill, the
        last calls before the look, the look itself and the move."""
        made, look, move = window
        inside = list(range(made + 1, move + 1))
        spread = 2 if self.case.heavy else 8
        step = len(inside) / float(spread)
        chosen = {inside[int(step * n)] for n in range(spread)} | {look - 1, look, move}
        return sorted(p for p in chosen if made < p <= move)

    def attack_swap(self):
        self.reference()
        victim = os.path.join(self.work, "victim")
        stages = writer_cases.staging_directory(self.case.target) in [p.pattern for p in self.case.kill_leftovers]
        window = self.staging_window() if stages else None
        if stages and not window:
            self.finding("swap", "no staging window in the clean run's calls")
            return 0
        if window:
            made, look, move = window
            # A foreign file goes in up to the last look at the staging directory: no directory
            # rename can see a file dropped in between that look and the move, so nothing but
            # closing the listing may come between them (no sync, no write).
            between = [" ".join(call) for call in self.calls[look:move - 1] if call[0] != "close"]
            self.check("swap", not between, "between the last look at the staging directory and its move: %s"
                       % between)
            points = self.window_points(window)
            last_listing = look
            print("%s: swap: staging directory made at call %d, looked at at %d, moved at %d; stops at %s"
                  % (self.case.name, made, look, move, points))
        else:
            points = self.kill_points()
            # A plant needs the target name free: only the calls up to the one that takes it.
            takes = [k + 1 for k, (_, path) in enumerate(self.calls) if path == self.target]
            if takes:
                points = [p for p in points if p <= takes[0]]
            last_listing = 0
            if self.case.heavy:
                points = points[-4:]
            elif len(points) > 14:
                # The last calls are where a writer links and moves: keep them, spread the rest.
                step = (len(points) - 6) / 8.0
                points = sorted({points[int(step * n)] for n in range(8)} | set(points[-6:]))
        tried = 0
        for at in points:
            for plant in self.case.swap_plants:
                if plant == "foreign" and at > last_listing:
                    continue
                what = "%s planted at call %d (%s)" % (plant, at, " ".join(self.calls[at - 1]))
                self.fresh_parent()
                with open(victim, "wb") as f:
                    f.write(b"victim")
                planted = []

                def hook():
                    if plant == "foreign":
                        for name in os.listdir(self.parent):
                            staging = os.path.join(self.parent, name)
                            if name != self.case.target and os.path.isdir(staging) and not os.path.islink(staging):
                                with open(os.path.join(staging, "foreign.bin"), "wb") as f:
                                    f.write(b"foreign")
                                planted.append(staging)
                        return
                    if os.path.lexists(self.target):
                        return
                    if plant == "link":
                        os.symlink(victim, self.target)
                    else:
                        os.mkdir(self.target)
                    planted.append(self.target)

                status, _, err = self.run({"NIMBREL_SHIM_AT": str(at), "NIMBREL_SHIM_ACTION": "stop"},
                                          stop_hook=hook)
                with open(victim, "rb") as f:
                    self.check(what, f.read() == b"victim", "the file a planted link names was written")
                if not planted:
                    continue
                tried += 1
                state = snapshot(self.target)
                if plant == "foreign":
                    published = state is not None and state[0] == "dir" and "foreign.bin" in state[1]
                    self.check(what, not published, "a foreign file was published in the output")
                    continue
                if self.case.policy == "replace":
                    continue
                if plant == "link":
                    self.check(what, os.path.islink(self.target) and os.readlink(self.target) == victim,
                               "the planted link was replaced")
                else:
                    self.check(what, state == ("dir", {}),
                               "the planted directory was replaced or filled: %s" % describe(state))
                if status == 0:
                    self.finding(what, "reported success although its target was taken")
                else:
                    self.check_refusal_line(what, status, err)
        return tried


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--case", required=True)
    parser.add_argument("--bin", required=True)
    parser.add_argument("--source", required=True)
    parser.add_argument("--pins", required=True)
    parser.add_argument("--shim", required=True)
    parser.add_argument("--scratch", default=None)
    parser.add_argument("modes", nargs="*", help="kill, fault, race, swap, limits; default: every mode the case takes")
    args = parser.parse_args()
    for mode in args.modes:
        if mode not in ("kill", "fault", "race", "swap", "limits"):
            parser.error("unknown mode " + mode)
    attack = Attack(args)
    try:
        for mode in args.modes or attack.case.modes:
            started = time.monotonic()
            count = getattr(attack, "attack_" + mode)()
            print("%s: %s: %d points in %.1f s" % (attack.case.name, mode, count, time.monotonic() - started))
    finally:
        attack.close()
    print("%d passed, %d failed" % (attack.passed, attack.failed))
    return 1 if attack.failed else 0


if __name__ == "__main__":
    sys.exit(main())

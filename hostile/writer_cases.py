"""The writers the crash, fault and race drivers attack, one record each.

A case makes its inputs once (`setup`), then names the command that writes `target` and what the
design promises about it:
  policy "no_replace"  the target holds nothing or the complete output; an existing one is refused
  policy "in_place"    the design writes the target in place: after a kill or a refusal it may also
                       hold a prefix of the complete output (a file) or some of its files, each a
                       prefix (a directory)
  policy "replace"     like no_replace, except that an existing target is replaced
  kill_leftovers       names (regular expressions) a killed run may leave beside the target: the
                       hidden temporaries and staging entries the design names
  fault_leftovers      names a refused run may leave (where its design keeps a temporary)
  heavy                the writer takes seconds a run (it regenerates the scientific state): fewer points
  companions           the writer's other outputs beside the target (brosk's control file)
  modes                which attacks apply (races only to writers that never replace a file)
Every output is deterministic, so "complete" means equal to a clean run's output.
"""

import hashlib
import json
import os
import re
import struct
import subprocess
import sys


class Case:
    def __init__(self, name, program, argv, target, policy, setup=None, kill_leftovers=(), fault_leftovers=(),
                 refusal_prefix=None, slow=False, swap_plants=("link", "dir", "foreign"),
                 modes=("kill", "fault", "race", "swap", "limits"), heavy=False, companions=()):
        self.name = name
        self.program = program
        self.argv = argv  # (tools, inputs, target path) -> argument words after the program
        self.target = target
        self.policy = policy
        self.setup = setup or (lambda tools, inputs: None)
        self.kill_leftovers = [re.compile(p) for p in kill_leftovers]
        self.fault_leftovers = [re.compile(p) for p in fault_leftovers]
        self.refusal_prefix = refusal_prefix if refusal_prefix is not None else program + ": "
        self.slow = slow
        self.swap_plants = swap_plants
        self.modes = modes
        self.heavy = heavy
        self.companions = companions  # the writer's other outputs beside the target, not leftovers


class Tools:
    def __init__(self, bin_dir, source_dir):
        self.bin_dir = bin_dir
        self.source_dir = source_dir

    def program(self, name):
        return os.path.join(self.bin_dir, name)

    def run(self, words, **kwargs):
        return subprocess.run(words, check=True, stdout=subprocess.DEVNULL, **kwargs)


# The artifact publisher's temporary: ".{name}.cm1tmp-{pid}-{attempt}".
def publish_temporary(name):
    return r"^\." + re.escape(name) + r"\.cm1tmp-\d+-\d+$"


# A restore's staging directory: ".{name}.partial-{pid}-{n}".
def staging_directory(name):
    return r"^\." + re.escape(name) + r"\.partial-\d+-\d+$"


def write_namelist(tools, inputs):
    with open(os.path.join(inputs, "in.nml"), "w") as out:
        out.write("&param1 dx = 1.0, dy = 2.5, tapfrq = 1d1 /\n&param2 wbc = 1 /\n")


def write_window(tools, inputs):
    nx, ny = 64, 48
    with open(os.path.join(inputs, "in.f64le"), "wb") as out:
        out.write(struct.pack("<%dd" % (nx * ny), *[(k % 997) * 0.25 - 50.0 for k in range(nx * ny)]))


def write_frame(tools, inputs):
    # Carrier r, word k holds r * 1000 + k: two families, a profile and a plane.
    frame = os.path.join(inputs, "frame")
    os.mkdir(frame)
    carriers = [("prs", "pressure", "Pa", "mass", (4, 6, 8)), ("u3d", "x wind", "m s-1", "x-face", (4, 6, 9)),
                ("th0", "base theta", "K", "mass", (4,)), ("rain", "rain", "cm", "mass", (6, 8))]
    arena, table = b"", ""
    for r, (name, meaning, units, stagger, shape) in enumerate(carriers):
        count = 1
        for extent in shape:
            count *= extent
        table += "\t".join([name, meaning, units, stagger, ",".join(map(str, shape)), "f4", "arena.bin",
                            str(len(arena))]) + "\n"
        arena += struct.pack("<%df" % count, *[float(r * 1000 + k) for k in range(count)])
    with open(os.path.join(frame, "arena.bin"), "wb") as out:
        out.write(arena)
    with open(os.path.join(frame, "history-field-table.tsv"), "w") as out:
        out.write(table)


def write_envelope(tools, inputs):
    fixture = os.path.join(tools.source_dir, "programs/sarnet/structural_envelope/structural_envelope_fixture.py")
    tools.run([sys.executable, "-S", fixture, "dry-dycore", os.path.join(inputs, "in.cm1szs"),
               "--pins", tools.pins])


def write_capture(tools, inputs):
    tools.run([tools.program("sarnet"), "initialize-scientific", os.path.join(inputs, "init")])
    sample = os.path.join(tools.source_dir, "programs/sarnet/native_comparison/tools/native_capture_sample.py")
    tools.run([sys.executable, sample, os.path.join(inputs, "init"), os.path.join(inputs, "capture")])


def write_kestrine_arena(tools, inputs):
    tools.run([tools.program("kz3_sample_state"), inputs])
    digest = hashlib.sha256()
    with open(os.path.join(inputs, "kz3-sample.f32le"), "rb") as arena:
        for block in iter(lambda: arena.read(1 << 24), b""):
            digest.update(block)
    tools.raw_sha256 = digest.hexdigest()


def kestrine_build_words(tools, inputs, out):
    return ["build", os.path.join(inputs, "kz3-sample.f32le"), out, tools.raw_sha256,
            os.path.join(inputs, "operator-manifest.json"), "12", "4018000000000000", "3ff8000000000000", "12",
            os.path.join(inputs, "scheduler-extension.json")]


def write_kestrine_artifact(tools, inputs):
    write_kestrine_arena(tools, inputs)
    artifact = os.path.join(inputs, "state.cm1fcp")
    receipt = json.loads(subprocess.run([tools.program("kestrine")] + kestrine_build_words(tools, inputs, artifact),
                                        check=True, stdout=subprocess.PIPE).stdout)
    os.unlink(os.path.join(inputs, "kz3-sample.f32le"))
    tools.digests = [receipt["contract_sha256"], receipt["artifact_sha256"], receipt["operator_manifest_sha256"]]


# A 4 x 6 x 8 Cartesian registry whose winds are finite (the sample's noise words need not be),
# so brosk and lumvex have a small sealed checkpoint to read.
DORVISH_CLOCK = ["1200", "4082c00000000000", "3fe0000000000000", "1200", "1200", "8000000000000000",
                 "40c3880000000000", "4142a05f20000000"]


def write_dorvish_arena(tools, inputs):
    tools.run([tools.program("cartesian_sample_state"), inputs, "4", "6", "8"])
    layout = json.loads(subprocess.run([tools.program("dorvish"), "layout", os.path.join(inputs, "INVENTORY.json")],
                                       check=True, stdout=subprocess.PIPE).stdout)
    arena_path = os.path.join(inputs, "cartesian-sample.f32le")
    with open(arena_path, "r+b") as arena:
        for carrier in layout["carriers"]:
            if carrier["name"] in ("u3d", "v3d"):
                count = carrier["nbytes"] // 4
                arena.seek(carrier["offset_nbytes"])
                arena.write(struct.pack("<%df" % count, *[(k % 23) * 0.5 - 5.0 for k in range(count)]))
    with open(arena_path, "rb") as arena:
        tools.dorvish_raw_sha256 = hashlib.sha256(arena.read()).hexdigest()


def dorvish_build_words(tools, inputs, out):
    return (["build", os.path.join(inputs, "cartesian-sample.f32le"), out, tools.dorvish_raw_sha256,
             os.path.join(inputs, "INVENTORY.json")] + DORVISH_CLOCK + [os.path.join(inputs, "SCHEDULER.json")])


def write_dorvish_artifact(tools, inputs):
    write_dorvish_arena(tools, inputs)
    artifact = os.path.join(inputs, "restart.cm1fcp")
    receipt = json.loads(subprocess.run([tools.program("dorvish")] + dorvish_build_words(tools, inputs, artifact),
                                        check=True, stdout=subprocess.PIPE).stdout)
    tools.dorvish_digests = [receipt["contract_sha256"], receipt["artifact_sha256"], receipt["inventory_sha256"]]


def brosk_words(tools, inputs, out):
    return ["--input", os.path.join(inputs, "restart.cm1fcp"), "--contract-sha256", tools.dorvish_digests[0],
            "--u-name", "u3d", "--v-name", "v3d", "--nx", "8", "--ny", "6", "--nz", "4", "--output-bin", out,
            "--output-ctl", os.path.join(os.path.dirname(out), "wspd.ctl")]


def lumvex_words(tools, inputs, out):
    return ["--input", os.path.join(inputs, "restart.cm1fcp"), "--format", "cm1fcp", "--contract-sha256",
            tools.dorvish_digests[0], "--output", out, "--product", "scalar", "--field", "prs", "--nx", "8", "--ny",
            "6", "--nz", "4"]


# The post-step pair source is production-size (1.9 GB of arenas): the idealized family only.
def write_ravell_source(tools, inputs):
    tools.ravell = json.loads(subprocess.run([tools.program("ravell_sample_state"), inputs], check=True,
                                             stdout=subprocess.PIPE).stdout)
    os.unlink(os.path.join(inputs, "history-raw-real.f32le"))


def ravell_clock_words(tools, inputs):
    r = tools.ravell
    return [os.path.join(inputs, "operator-manifest.json"), r["operator_sha256"],
            os.path.join(inputs, "scheduler-extension.json"), str(r["step"]), r["model_time_f64_bits"],
            r["mass1_f64_bits"]]


def ravell_publish_words(tools, inputs, out):
    r = tools.ravell
    return (["publish-idealized", os.path.join(inputs, "idealized-authority.json"), r["authority_sha256"],
             os.path.join(inputs, "checkpoint-raw.f32le"), r["checkpoint_raw_sha256"],
             os.path.join(inputs, "history-raw-idealized.f32le"), r["history_raw_idealized_sha256"]]
            + ravell_clock_words(tools, inputs) + [out])


# The real family reads the child full-state directory in place of the authority.
def write_ravell_real_source(tools, inputs):
    tools.ravell = json.loads(subprocess.run([tools.program("ravell_sample_state"), inputs], check=True,
                                             stdout=subprocess.PIPE).stdout)
    os.unlink(os.path.join(inputs, "history-raw-idealized.f32le"))


def ravell_publish_real_words(tools, inputs, out):
    r = tools.ravell
    return (["publish", os.path.join(inputs, "child-full-state"), os.path.join(inputs, "checkpoint-raw.f32le"),
             r["checkpoint_raw_sha256"], os.path.join(inputs, "history-raw-real.f32le"), r["history_raw_real_sha256"]]
            + ravell_clock_words(tools, inputs) + [out])


# An idealized pair published once; its raw arenas go, as the restore reads only the pair.
def write_ravell_pair(tools, inputs):
    write_ravell_source(tools, inputs)
    receipt = json.loads(subprocess.run([tools.program("ravell")] +
                                        ravell_publish_words(tools, inputs, os.path.join(inputs, "pair")),
                                        check=True, stdout=subprocess.PIPE).stdout)
    for name in ("checkpoint-raw.f32le", "history-raw-idealized.f32le"):
        os.unlink(os.path.join(inputs, name))
    tools.ravell_pins = [receipt["manifest_sha256"], receipt["receipt_sha256"], receipt["checkpoint_artifact_sha256"],
                         receipt["history_artifact_sha256"], tools.ravell["operator_sha256"]]


def ravell_restore_words(tools, inputs, out):
    return (["restore-idealized", os.path.join(inputs, "idealized-authority.json"), tools.ravell["authority_sha256"],
             os.path.join(inputs, "pair"), out] + tools.ravell_pins)


CASES = [
    Case("artifact-publish", "forecast_publish_probe", lambda t, i, out: [out], "out.cm1fcp", "no_replace",
         kill_leftovers=[publish_temporary("out.cm1fcp")], refusal_prefix=""),
    Case("sarnet-checkpoint-scientific", "sarnet", lambda t, i, out: ["checkpoint-scientific", out],
         "state.cm1ckpt", "no_replace", kill_leftovers=[publish_temporary("state.cm1ckpt")], heavy=True),
    Case("sarnet-history-scientific", "sarnet", lambda t, i, out: ["history-scientific", out],
         "state.cm1hist", "no_replace", kill_leftovers=[publish_temporary("state.cm1hist")], heavy=True),
    Case("sarnet-initialize-scientific", "sarnet", lambda t, i, out: ["initialize-scientific", out],
         "init", "in_place", heavy=True),
    Case("sarnet-compare-scientific", "sarnet",
         lambda t, i, out: ["compare-scientific", os.path.join(i, "capture"), out], "compared", "in_place",
         setup=write_capture, heavy=True),
    Case("sarnet-render-scientific-comparison", "sarnet",
         lambda t, i, out: ["render-scientific-comparison", os.path.join(i, "capture"), out], "figure.png",
         "in_place", setup=write_capture, heavy=True),
    Case("sarnet-roundtrip", "sarnet", lambda t, i, out: ["roundtrip", os.path.join(i, "in.cm1szs"), out],
         "out.cm1szs", "in_place", setup=write_envelope),
    Case("tolvry-normalize", "tolvry", lambda t, i, out: ["normalize", os.path.join(i, "in.nml"), out],
         "out.nml", "in_place", setup=write_namelist),
    Case("tolvry-bind", "tolvry", lambda t, i, out: ["bind", os.path.join(i, "in.nml"), out], "out.json",
         "in_place", setup=write_namelist),
    Case("pelmor", "pelmor", lambda t, i, out: [os.path.join(i, "in.f64le"), out, "64", "48", "3", "60", "2", "40"],
         "out.f32le", "no_replace", setup=write_window, kill_leftovers=[r"^out\.f32le\.partial-\d+$"],
         refusal_prefix="ERROR: "),
    Case("fendrel", "fendrel", lambda t, i, out: ["--frame", os.path.join(i, "frame"), "--out", out, "--dx", "1000",
                                                  "--dy", "1000", "--dz", "500"],
         "grads", "in_place", setup=write_frame, refusal_prefix="kz3-fendrel: ", swap_plants=("link",),
         modes=("kill", "fault", "swap", "limits")),
    # Production-size state (a 977 MB arena): a few kill points only, in the slow pass.
    Case("kestrine-build", "kestrine", kestrine_build_words, "out.cm1fcp", "no_replace", setup=write_kestrine_arena,
         kill_leftovers=[publish_temporary("out.cm1fcp")], heavy=True, slow=True, modes=("kill",)),
    Case("kestrine-restore", "kestrine",
         lambda t, i, out: ["restore", os.path.join(i, "state.cm1fcp"), out] + t.digests, "restored", "no_replace",
         setup=write_kestrine_artifact, kill_leftovers=[staging_directory("restored")], heavy=True, slow=True,
         modes=("kill", "swap")),
    Case("dorvish-build", "dorvish", dorvish_build_words, "out.cm1fcp", "no_replace", setup=write_dorvish_arena,
         kill_leftovers=[publish_temporary("out.cm1fcp")]),
    Case("dorvish-restore", "dorvish",
         lambda t, i, out: ["restore", os.path.join(i, "restart.cm1fcp"), out] + t.dorvish_digests, "restored",
         "no_replace", setup=write_dorvish_artifact, kill_leftovers=[staging_directory("restored")]),
    # brosk writes its two outputs in place, opened as a shell's redirection would open them: a
    # link at an output is the user's to make, so no plants.
    Case("brosk", "brosk", brosk_words, "wspd.bin", "in_place", setup=write_dorvish_artifact, refusal_prefix="",
         companions=("wspd.ctl",), modes=("kill", "fault", "limits")),
    # lumvex renames its image over the output; a refused write or rename keeps the temporary.
    Case("lumvex", "lumvex", lumvex_words, "out.png", "replace", setup=write_dorvish_artifact,
         kill_leftovers=[r"^out\.png\.partial-\d+$"], fault_leftovers=[r"^out\.png\.partial-\d+$"]),
    Case("ravell-publish-idealized", "ravell", ravell_publish_words, "pair", "no_replace", setup=write_ravell_source,
         kill_leftovers=[staging_directory("pair")], heavy=True, slow=True,
         modes=("kill", "fault", "race", "limits", "swap")),
    # The real family stages its pair the same way; its staging window is what is left to prove.
    Case("ravell-publish", "ravell", ravell_publish_real_words, "pair", "no_replace", setup=write_ravell_real_source,
         kill_leftovers=[staging_directory("pair")], heavy=True, slow=True, modes=("swap",)),
    # A killed restore is the staged-directory flow every restore shares, killed above on
    # kestrine's and dorvish's state; what ravell adds is its own inventory in the window.
    Case("ravell-restore", "ravell", ravell_restore_words, "restored", "no_replace", setup=write_ravell_pair,
         kill_leftovers=[staging_directory("restored")], heavy=True, slow=True, modes=("swap",)),
]


def case_named(name):
    for case in CASES:
        if case.name == name:
            return case
    raise SystemExit("no writer case named " + name)


if __name__ == "__main__":
    # For the build: the case names, one a line, with "slow" beside the production-size ones.
    for case in CASES:
        print(case.name + (" slow" if case.slow else ""))

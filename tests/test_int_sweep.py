"""Every public callable that takes an int, called with the extremes of a 32-bit int.

Each call must return or raise an ordinary Python exception: no crash, no undefined
behaviour (the sanitizer build halts on the first report), no endless loop. The calls run in
a child process (this file run as a script), so a crash is reported against the call that
caused it and the remaining calls still run. Outside AddressSanitizer the child limits its
address space, so a count that asks for tens of gigabytes fails fast with MemoryError instead
of filling the machine's memory.
"""
import json
import os
import queue
import re
import subprocess
import sys
import tempfile
import threading

INT_MIN = -(2**31)
INT_MAX = 2**31 - 1
BASE_VALUES = (0, -1, INT_MAX, INT_MIN)
# For ints that multiply (grid sizes, sample counts, margins): 2**30 squared or cubed
# overflows 32 and 64 bits, a classic source of wrapped extents.
MULTIPLYING_VALUES = BASE_VALUES + (2**30,)

# How the binding layer writes an int argument in a signature (a float argument is written
# "typing.SupportsFloat | typing.SupportsIndex").
INT_ANNOTATION = re.compile(r"(?<!typing\.SupportsFloat \| )typing\.SupportsIndex")

ORDINARY = ("ValueError", "OverflowError", "MemoryError", "IndexError", "TypeError")
# Only a guard against a call that never returns, in wall-clock time: no call comes near it,
# even on a machine busy enough to give the child a tenth of a core.
CASE_TIMEOUT_S = 600
ADDRESS_SPACE_LIMIT = 3 << 30


def under_asan():
    return "libasan" in os.environ.get("LD_PRELOAD", "")


# --- The calls ----------------------------------------------------------------------------
# Each Call names one int argument of one callable and the values it is called with.
#   big: the memory the call needs grows with v, so a huge v must end in MemoryError under
#        the child's address-space limit. Under AddressSanitizer the address space cannot be
#        limited and a failed allocation aborts the process, so there the huge values of
#        these calls are left out (and marked huge_allocation, like every test that expects
#        MemoryError from a huge allocation).
#   long_values: values for which the call is valid and would legitimately run for minutes
#        (a loop of v cheap iterations that allocates nothing); they are left out.
#   raises: exceptions that are this callable's own documented failures.
class Call:
    def __init__(self, name, values, fn, big=False, long_values=(), raises=()):
        self.name, self.values, self.fn = name, values, fn
        self.big, self.long_values, self.raises = big, tuple(long_values), tuple(raises)


def _vb(ctx):
    return ctx["vc"]


def _block(ctx):
    return ctx["block"]


def _points(ctx):
    return ctx["points"]


def _tail_config(vc, field, v):
    cfg = vc.TailApproxConfig()
    cfg.enabled = True
    setattr(cfg, field, v)
    return cfg


def _tail_surrogate(ctx, field, v):
    vc = _vb(ctx)
    ev = vc.ParticleEvaluator([ctx["small_ring"]])
    ev.set_tail_approx_config(_tail_config(vc, field, v))
    return ev.compute_tail_energy_surrogate_J()


def _energy_params(ctx, field, v):
    vc = _vb(ctx)
    p = vc.FilamentEnergyParams()
    p.nsamples = 64
    setattr(p, field, v)
    return vc.compute_filament_energy_from_fseries(ctx["fseries"], p)


def _regime(ctx, v):
    vc = _vb(ctx)
    g = vc.GoldenNLSClosure(vc.DensityRegime(v))
    return g.get_active_density(), g.calculate_loop_mass(1e-15)


def _ideal_block(ctx, field, v):
    vc = _vb(ctx)
    ab = vc.IdealABBlock()
    comp = vc.IdealABComponent()
    comp.fourier = ctx["block"]
    if field == "component_index":
        comp.component_index = v
    else:
        ab.n = v
    ab.components = [comp]
    ab.fourier = ctx["block"]
    return vc.format_ideal_ab_header(ab), vc.evaluate_ideal_ab_components(ab, [0.0, 1.0])


def _vks(ctx, method, v):
    vc = _vb(ctx)
    s = vc.VortexKnotSystem()
    if method == "evolve":
        s.initialize_trefoil_knot(8)
        return s.evolve(1e-3, v)
    if method == "initialize_knot_from_name":
        return s.initialize_knot_from_name("3_1", v)
    return getattr(s, method)(v)


def _record_field(ctx, cls, field, v):
    rec = getattr(_vb(ctx), cls)()
    setattr(rec, field, v)
    return getattr(rec, field)


def _time_evolution(ctx, v):
    vc = _vb(ctx)
    pts = _points(ctx)
    te = vc.TimeEvolution(pts, pts, 1.0)
    te.evolve(1e-3, v)
    return te.get_positions()


HUGE = (INT_MAX, 2**30)
# Documented failures: the PD search gives up, an unknown regime, a root search that does not
# converge.
PD_FAILED = ("RuntimeError",)
NO_CONVERGENCE = ("RuntimeError",)

CALLS = [
    Call("ParticleEvaluator.resolution", MULTIPLYING_VALUES,
         lambda c, v: _vb(c).ParticleEvaluator("0:1:1", v).get_filaments(), big=True),
    Call("ParticleEvaluator.relax.iterations", BASE_VALUES,
         lambda c, v: _vb(c).ParticleEvaluator([c["small_ring"]]).relax(v, 0.01),
         long_values=(INT_MAX,)),
    Call("TailApproxConfig.radial_samples", MULTIPLYING_VALUES,
         lambda c, v: _tail_surrogate(c, "radial_samples", v), big=True),
    Call("TailApproxConfig.azimuth_samples", MULTIPLYING_VALUES,
         lambda c, v: _tail_surrogate(c, "azimuth_samples", v), big=True),
    Call("BiotSavart.compute_vorticity.dims", MULTIPLYING_VALUES,
         lambda c, v: _vb(c).BiotSavart.compute_vorticity(c["field8"], [v, 2, 2], 0.1)),
    Call("BiotSavart.compute_vorticity.dims_all", MULTIPLYING_VALUES,
         lambda c, v: _vb(c).BiotSavart.compute_vorticity(c["field8"], [v, v, v], 0.1)),
    Call("BiotSavart.extract_interior.dims", MULTIPLYING_VALUES,
         lambda c, v: _vb(c).BiotSavart.extract_interior(c["field8"], [v, v, v], 0)),
    Call("BiotSavart.extract_interior.margin", MULTIPLYING_VALUES,
         lambda c, v: _vb(c).BiotSavart.extract_interior(c["field8"], [2, 2, 2], v)),
    Call("compute_vorticity.nx", MULTIPLYING_VALUES,
         lambda c, v: _vb(c).compute_vorticity([0.0] * 9, [0.0] * 9, v, 3, 1.0, 1.0)),
    Call("compute_vorticity.ny", MULTIPLYING_VALUES,
         lambda c, v: _vb(c).compute_vorticity([0.0] * 9, [0.0] * 9, 3, v, 1.0, 1.0)),
    Call("compute_vorticity.nx_ny", MULTIPLYING_VALUES,
         lambda c, v: _vb(c).compute_vorticity([0.0] * 9, [0.0] * 9, v, v, 1.0, 1.0)),
    Call("IdealABComponent.component_index", BASE_VALUES,
         lambda c, v: _ideal_block(c, "component_index", v)),
    Call("IdealABBlock.n", BASE_VALUES, lambda c, v: _ideal_block(c, "n", v)),
    Call("fourier_knot.reconstruct", MULTIPLYING_VALUES,
         lambda c, v: c["make_fourier_knot"]().reconstruct(v), big=True),
    Call("length_exact", MULTIPLYING_VALUES,
         lambda c, v: _vb(c).length_exact(_block(c), v), long_values=HUGE),
    Call("bending_energy_exact", MULTIPLYING_VALUES,
         lambda c, v: _vb(c).bending_energy_exact(_block(c), v), long_values=HUGE),
    Call("min_self_distance_sampled", MULTIPLYING_VALUES,
         lambda c, v: _vb(c).min_self_distance_sampled(_points(c), v)),
    Call("min_self_distance_exactish.nsamples", MULTIPLYING_VALUES,
         lambda c, v: _vb(c).min_self_distance_exactish(_block(c), v, 4), big=True),
    Call("min_self_distance_exactish.exclude_window", MULTIPLYING_VALUES,
         lambda c, v: _vb(c).min_self_distance_exactish(_block(c), 64, v)),
    Call("describe_fourier_block.nsamples", MULTIPLYING_VALUES,
         lambda c, v: _vb(c).describe_fourier_block(_block(c), v, 4).L, big=True),
    Call("describe_fourier_block.exclude_window", MULTIPLYING_VALUES,
         lambda c, v: _vb(c).describe_fourier_block(_block(c), 64, v).L),
    Call("estimate_crossing_number.directions", MULTIPLYING_VALUES,
         lambda c, v: _vb(c).estimate_crossing_number(_points(c), v, 1), long_values=HUGE),
    Call("estimate_crossing_number.seed", BASE_VALUES,
         lambda c, v: _vb(c).estimate_crossing_number(_points(c), 4, v)),
    Call("pd_from_curve.tries", MULTIPLYING_VALUES,
         lambda c, v: _vb(c).pd_from_curve(c["trefoil"], v, 1), long_values=HUGE,
         raises=PD_FAILED),
    Call("pd_from_curve.seed", BASE_VALUES + (2**32 - 1,),
         lambda c, v: _vb(c).pd_from_curve(c["trefoil"], 2, v), raises=PD_FAILED),
    Call("compute_vorticity_grid.shape", MULTIPLYING_VALUES,
         lambda c, v: _vb(c).compute_vorticity_grid(c["field8"], [v, 2, 2], 0.1)),
    Call("compute_vorticity_grid.shape_all", MULTIPLYING_VALUES,
         lambda c, v: _vb(c).compute_vorticity_grid(c["field8"], [v, v, v], 0.1)),
    Call("extract_interior_field.shape", MULTIPLYING_VALUES,
         lambda c, v: _vb(c).extract_interior_field(c["field8"], [v, v, v], 0)),
    Call("extract_interior_field.margin", MULTIPLYING_VALUES,
         lambda c, v: _vb(c).extract_interior_field(c["field8"], [2, 2, 2], v)),
    Call("compute_helicity_from_fourier_block.grid_size", MULTIPLYING_VALUES,
         lambda c, v: _vb(c).compute_helicity_from_fourier_block(_block(c), v, 0.1, 0, 32)),
    Call("compute_helicity_from_fourier_block.interior_margin", MULTIPLYING_VALUES,
         lambda c, v: _vb(c).compute_helicity_from_fourier_block(_block(c), 4, 0.1, v, 32)),
    Call("compute_helicity_from_fourier_block.nsamples", MULTIPLYING_VALUES,
         lambda c, v: _vb(c).compute_helicity_from_fourier_block(_block(c), 4, 0.1, 0, v),
         big=True),
    Call("load_all_knots", MULTIPLYING_VALUES,
         lambda c, v: len(_vb(c).load_all_knots([c["fseries"]], v)), big=True),
    Call("VortexKnotSystem.initialize_trefoil_knot", MULTIPLYING_VALUES,
         lambda c, v: _vks(c, "initialize_trefoil_knot", v), big=True),
    Call("VortexKnotSystem.initialize_figure8_knot", MULTIPLYING_VALUES,
         lambda c, v: _vks(c, "initialize_figure8_knot", v), big=True),
    Call("VortexKnotSystem.initialize_knot_from_name", MULTIPLYING_VALUES,
         lambda c, v: _vks(c, "initialize_knot_from_name", v), big=True),
    Call("VortexKnotSystem.evolve", BASE_VALUES, lambda c, v: _vks(c, "evolve", v),
         long_values=(INT_MAX,)),
    Call("hyperbolic_volume_from_pd", BASE_VALUES,
         lambda c, v: _vb(c).hyperbolic_volume_from_pd([[v, v, v, v], [1, 2, 3, 4]])),
    Call("compute_swirl_field", MULTIPLYING_VALUES,
         lambda c, v: len(_vb(c).compute_swirl_field(v, 0.5))),
    Call("TimeEvolution.evolve", BASE_VALUES, _time_evolution, long_values=(INT_MAX,)),
    Call("DensityRegime", BASE_VALUES, _regime, raises=("RuntimeError",)),
    Call("GoldenNLSClosure.calculate_screened_mass", BASE_VALUES,
         lambda c, v: _vb(c).GoldenNLSClosure().calculate_screened_mass(1.0, v)),
    Call("GoldenNLSClosure.infer_geometric_ratio", BASE_VALUES,
         lambda c, v: _vb(c).GoldenNLSClosure().infer_geometric_ratio(9.10938356e-31, 1e-12, v),
         raises=NO_CONVERGENCE),
    Call("GoldenNLSClosure.infer_geometric_ratio_safe", BASE_VALUES,
         lambda c, v: _vb(c).GoldenNLSClosure().infer_geometric_ratio_safe(
             9.10938356e-31, 1.0, 1e-6, 10.0, 1e-12, 1e-12, v), raises=NO_CONVERGENCE),
    Call("GoldenNLSClosure.infer_effective_base", BASE_VALUES,
         lambda c, v: _vb(c).GoldenNLSClosure.infer_effective_base(2.0, v)),
    Call("GoldenNLSClosure.predicted_ratio_from_base", BASE_VALUES,
         lambda c, v: _vb(c).GoldenNLSClosure.predicted_ratio_from_base(1.5, v)),
    Call("FilamentEnergyParams.nsamples", MULTIPLYING_VALUES,
         lambda c, v: _energy_params(c, "nsamples", v).E_total, big=True),
    Call("FilamentEnergyParams.skip_neighbors_base", MULTIPLYING_VALUES,
         lambda c, v: _energy_params(c, "skip_neighbors_base", v).E_total),
    Call("compute_helicity_from_fseries.grid_size", MULTIPLYING_VALUES,
         lambda c, v: _vb(c).compute_helicity_from_fseries(c["fseries"], v, 0.1, 0, 32).a_mu),
    Call("compute_helicity_from_fseries.interior_margin", MULTIPLYING_VALUES,
         lambda c, v: _vb(c).compute_helicity_from_fseries(c["fseries"], 4, 0.1, v, 32).a_mu),
    Call("compute_helicity_from_fseries.nsamples", MULTIPLYING_VALUES,
         lambda c, v: _vb(c).compute_helicity_from_fseries(c["fseries"], 4, 0.1, 0, v).a_mu,
         big=True),
    Call("sample_curve_centered", MULTIPLYING_VALUES,
         lambda c, v: len(_vb(c).sample_curve_centered(c["fseries"], v)), big=True),
    Call("compute_curve_metrics_from_fseries.nsamples", MULTIPLYING_VALUES,
         lambda c, v: _vb(c).compute_curve_metrics_from_fseries(c["fseries"], v, 3).L, big=True),
    Call("compute_curve_metrics_from_fseries.skip", MULTIPLYING_VALUES,
         lambda c, v: _vb(c).compute_curve_metrics_from_fseries(c["fseries"], 64, v).L),
    Call("curve_length_from_fseries", MULTIPLYING_VALUES,
         lambda c, v: _vb(c).curve_length_from_fseries(c["fseries"], v), big=True),
    Call("min_non_neighbor_distance_from_fseries.nsamples", MULTIPLYING_VALUES,
         lambda c, v: _vb(c).min_non_neighbor_distance_from_fseries(c["fseries"], v, 3),
         big=True),
    Call("min_non_neighbor_distance_from_fseries.skip", MULTIPLYING_VALUES,
         lambda c, v: _vb(c).min_non_neighbor_distance_from_fseries(c["fseries"], 64, v)),
    Call("reach_proxy_from_fseries.nsamples", MULTIPLYING_VALUES,
         lambda c, v: _vb(c).reach_proxy_from_fseries(c["fseries"], v, 3), big=True),
    Call("reach_proxy_from_fseries.skip", MULTIPLYING_VALUES,
         lambda c, v: _vb(c).reach_proxy_from_fseries(c["fseries"], 64, v)),
    Call("batch_helicity_from_dir.grid_size", MULTIPLYING_VALUES,
         lambda c, v: len(_vb(c).batch_helicity_from_dir(c["dir"], v, 0.1, 0, 32))),
    Call("batch_helicity_from_dir.interior_margin", MULTIPLYING_VALUES,
         lambda c, v: len(_vb(c).batch_helicity_from_dir(c["dir"], 4, 0.1, v, 32))),
    Call("batch_helicity_from_dir.nsamples", MULTIPLYING_VALUES,
         lambda c, v: len(_vb(c).batch_helicity_from_dir(c["dir"], 4, 0.1, 0, v)), big=True),
    Call("compare_fseries_files.nsamples", MULTIPLYING_VALUES,
         lambda c, v: len(_vb(c).compare_fseries_files(c["fseries"], c["fseries"], v, 3)),
         big=True),
    Call("compare_fseries_files.skip", MULTIPLYING_VALUES,
         lambda c, v: len(_vb(c).compare_fseries_files(c["fseries"], c["fseries"], 64, v))),
] + [
    # Fields of the result records: stored and read back, nothing computes with them.
    Call(f"{cls}.{field}", BASE_VALUES,
         lambda c, v, cls=cls, field=field: _record_field(c, cls, field, v))
    for cls, field in (("CanonicalizeResult", "found_numeric_rows"),
                       ("HelicityResult", "nsamples"), ("FilamentEnergyResult", "m_loc"),
                       ("FilamentEnergyResult", "nsamples"))
]

CALL_BY_NAME = {c.name: c for c in CALLS}


def split(case):
    name, value = case.rsplit("=", 1)
    return CALL_BY_NAME[name], int(value)


def all_cases():
    return [f"{c.name}={v}" for c in CALLS for v in c.values]


def needs_huge_allocation(case):
    call, v = split(case)
    return call.big and v >= 2**30


def skip_reason(case):
    call, v = split(case)
    if v in call.long_values:
        return "a valid count of this size legitimately runs for minutes"
    if needs_huge_allocation(case) and under_asan():
        return ("needs a huge allocation; under AddressSanitizer the address space cannot be "
                "limited and a failed allocation aborts the process")
    return None


# --- Child process ------------------------------------------------------------------------

def _context(workdir):
    import types

    import numpy as np

    import velmora_core as vc

    # The volume solver lives in an outside module; a stand-in lets the PD reach it.
    solver = types.ModuleType("orv_hypvol_no_deps")
    solver.hyperbolic_volume_from_pd = lambda pd, verbose=False: float(len(pd))
    sys.modules[solver.__name__] = solver

    trefoil_rows = [[0, 1, 1, 0, 0, 0], [0, 2, -2, 0, 0, 0], [0, 0, 0, 0, 0, -1]]
    text = "% trefoil\n" + "\n".join(" ".join(str(float(x)) for x in r) for r in trefoil_rows)
    d = os.path.join(workdir, "knots")
    os.makedirs(d, exist_ok=True)
    path = os.path.join(d, "trefoil.fseries")
    with open(path, "w") as fh:
        fh.write(text + "\n")
    block = vc.parse_fseries_multi(path)[0]
    t = np.linspace(0.0, 2 * np.pi, 24, endpoint=False)
    trefoil = np.stack([np.sin(t) + 2 * np.sin(2 * t), np.cos(t) - 2 * np.cos(2 * t),
                        -np.sin(3 * t)], axis=1)
    ring = [[0.5 * np.cos(a), 0.5 * np.sin(a), 0.0]
            for a in np.linspace(0.0, 2 * np.pi, 12, endpoint=False)]

    def make_fourier_knot():
        k = vc.fourier_knot()
        k.loadBlocks(path)
        k.selectMaxHarmonics()
        return k

    return {
        "vc": vc, "block": block, "fseries": path, "dir": d, "trefoil": trefoil,
        "points": trefoil[::2].tolist(), "small_ring": ring,
        "field8": [[0.1 * i, 0.2, 0.3] for i in range(8)],
        "make_fourier_knot": make_fourier_knot,
    }


def _child(ids):
    import resource

    if not under_asan():
        resource.setrlimit(resource.RLIMIT_AS, (ADDRESS_SPACE_LIMIT, ADDRESS_SPACE_LIMIT))
    with tempfile.TemporaryDirectory() as workdir:
        ctx = _context(workdir)
        for case in ids:
            call, value = split(case)
            print("START " + case, flush=True)
            try:
                call.fn(ctx, value)
                outcome = {"case": case, "raised": None}
            except BaseException as exc:  # reported to the parent, which judges it
                outcome = {"case": case, "raised": type(exc).__name__, "message": str(exc)[:200]}
            print("DONE " + json.dumps(outcome), flush=True)


# --- Parent -------------------------------------------------------------------------------

def planned_cases():
    return [case for case in all_cases() if skip_reason(case) is None]


def _run_child(ids):
    """Runs one child over ids; returns (outcomes, case it stopped in or None, report)."""
    outcomes, current = {}, None
    # stderr goes to a file: a chatty child must not block on a full pipe nobody reads.
    with tempfile.TemporaryFile("w+") as errfile, subprocess.Popen(
            [sys.executable, __file__, *ids], stdout=subprocess.PIPE, stderr=errfile,
            text=True) as proc:
        lines = queue.Queue()
        reader = threading.Thread(target=lambda: [lines.put(x) for x in proc.stdout]
                                  + [lines.put(None)], daemon=True)
        reader.start()
        while True:
            try:
                line = lines.get(timeout=CASE_TIMEOUT_S)
            except queue.Empty:
                proc.kill()
                reader.join()
                return outcomes, current, f"no result after {CASE_TIMEOUT_S} s (killed)"
            if line is None:
                break
            if line.startswith("START "):
                current = line[6:].strip()
            elif line.startswith("DONE "):
                out = json.loads(line[5:])
                outcomes[out["case"]] = out
                current = None
        reader.join()
        code = proc.wait()
        errfile.seek(0)
        err = errfile.read()
    if code == 0 and current is None:
        return outcomes, None, ""
    return outcomes, current, f"exit {code}\n{err[-3000:]}"


def run_sweep(ids):
    """Runs the cases in children, restarting after a crash; returns case -> outcome."""
    results = {}
    pending = list(ids)
    while pending:
        outcomes, stopped_in, report = _run_child(pending)
        results.update(outcomes)
        if stopped_in is None:
            for case in pending:
                if case not in results:  # the child died before its first case
                    results[case] = {"case": case, "crashed": report}
            break
        results[stopped_in] = {"case": stopped_in, "crashed": report}
        pending = pending[pending.index(stopped_in) + 1:]
    return results


if __name__ == "__main__":
    _child(sys.argv[1:])
else:
    import pytest

    @pytest.fixture(scope="module")
    def sweep():
        return run_sweep(planned_cases())

    def _params():
        for case in all_cases():
            marks = [pytest.mark.huge_allocation] if needs_huge_allocation(case) else []
            yield pytest.param(case, id=case, marks=marks)

    @pytest.mark.parametrize("case", list(_params()))
    def test_int_extremes_return_or_raise(case, sweep):
        reason = skip_reason(case)
        if reason is not None:
            pytest.skip(reason)
        call, value = split(case)
        out = sweep[case]
        assert "crashed" not in out, out.get("crashed")
        assert out["raised"] in (None,) + ORDINARY + call.raises, out
        if needs_huge_allocation(case):
            # Far beyond the child's address space: refused, or out of memory.
            assert out["raised"] in ("MemoryError", "ValueError"), out

    def _int_taking_callables():
        """Names of every public callable or settable field whose signature has an int."""
        import velmora_core._bindings as vb

        def takes_int(doc):
            # An int argument is typing.SupportsIndex alone; a float argument is
            # typing.SupportsFloat | typing.SupportsIndex.
            return INT_ANNOTATION.search(doc or "") is not None

        found = []
        for name, obj in vars(vb).items():
            if name.startswith("_") or name == "list_bindings":
                continue
            if not isinstance(obj, type):
                if callable(obj) and takes_int(obj.__doc__):
                    found.append(name)
                continue
            for member, raw in vars(obj).items():
                if member.startswith("__") and member != "__init__":
                    continue
                if isinstance(raw, property):
                    doc = raw.fset.__doc__ if raw.fset is not None else None
                else:
                    doc = getattr(getattr(obj, member), "__doc__", None)
                if takes_int(doc):
                    found.append(name if member == "__init__" else f"{name}.{member}")
        return found

    def _callable_of(call_name):
        """The callable a Call exercises: the longest prefix of its name that the module has."""
        import velmora_core._bindings as vb

        parts = call_name.split(".")
        for k in range(len(parts), 0, -1):
            obj = vb
            try:
                for part in parts[:k]:
                    obj = getattr(obj, part)
            except AttributeError:
                continue
            return ".".join(parts[:k])
        raise AssertionError(f"{call_name} names nothing in the module")

    def test_sweep_covers_every_int_taking_callable():
        found = _int_taking_callables()
        assert len(found) > 40  # the introspection itself works
        covered = [c.name for c in CALLS]
        missing = [n for n in found
                   if not any(c == n or c.startswith(n + ".") for c in covered)]
        assert missing == []

    def test_scan_finds_the_callable_of_every_call():
        # A scan that stops recognising the signatures' int annotation would find nothing
        # left to cover and pass the test above; every callable swept must be found by it.
        found = set(_int_taking_callables())
        lost = sorted({_callable_of(c.name) for c in CALLS} - found)
        assert lost == []

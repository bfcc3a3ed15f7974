"""vizir on a Dask cluster of four worker processes: 2,000 generated files, some broken,
highlighted through client.map and a dask.bag, checked against the vizir command's bytes and
reasons; and the same run with one worker killed in the middle."""

import os
import re
import signal
import warnings

import pytest

import vizir
from conftest import bmp_bytes

distributed = pytest.importorskip("distributed", reason="python3-distributed is not installed")
dask_bag = pytest.importorskip("dask.bag", reason="python3-dask is not installed")

FILES = 2000
PERCENT = 160


def patched(data, offset, value):
    """`data` with the little-endian 32-bit field at `offset` (16 bits at 28) set to `value`."""
    size = 2 if offset == 28 else 4
    return data[:offset] + value.to_bytes(size, "little", signed=True) + data[offset + size:]


# Files that both sets of read rules refuse.
BROKEN_KINDS = {
    "zero-width": lambda i: patched(bmp_bytes(32, 32, 24, seed=i), 18, 0),
    "jpeg": lambda i: patched(bmp_bytes(32, 32, 24, seed=i), 30, 4),
    "short-header": lambda i: bmp_bytes(32, 32, 24, seed=i)[:40],
    "not-bmp": lambda i: b"GIF89a" + bytes(100),
    "depth-7": lambda i: patched(bmp_bytes(32, 32, 24, seed=i), 28, 7),
}


def make_file(i):
    """File i: every 50th broken (of each kind in turn), every 37th cut short (refused by
    default, as the command refuses it), others whole at depths 1 to 32."""
    if i % 50 == 7:
        kinds = sorted(BROKEN_KINDS)
        return BROKEN_KINDS[kinds[(i // 50) % len(kinds)]](i)
    depth = [1, 4, 8, 16, 24, 32][i % 6]
    return bmp_bytes(32, 32, depth, compression=3 if depth == 16 else 0, seed=i,
                     rows=20 if i % 37 == 0 else None)


@pytest.fixture(scope="module")
def corpus(tmp_path_factory, cli):
    """The inputs, and what the vizir command makes of them: the bytes of every output and
    the reason for every refusal."""
    root = tmp_path_factory.mktemp("corpus")
    (root / "in").mkdir()
    sources = []
    for i in range(FILES):
        path = root / "in" / f"{i:04d}.bmp"
        path.write_bytes(make_file(i))
        sources.append(path)
    (root / "cli").mkdir()
    done = cli("highlight", *sources, "--out-dir", root / "cli", "-q", "-j", 4,
               "--x", 4, "--y", 3, "--x-span", 20, "--percent", PERCENT, check=False)
    reasons = {}
    for line in done.stderr.decode().splitlines():
        match = re.fullmatch(r"vizir: (.*?): (.*)", line)
        assert match, line
        if not match.group(2).startswith("warning:"):
            reasons[match.group(1)] = match.group(2)
    refused = [i for i in range(FILES) if i % 50 == 7 or i % 37 == 0]
    assert len(reasons) == len(refused)
    assert sum(r.startswith("pixel data ends early: ") for r in reasons.values()) == len(
        [i for i in refused if i % 50 != 7])
    expected = {p.name: (root / "cli" / p.name).read_bytes() for p in sources
                if str(p) not in reasons}
    return sources, expected, reasons


@pytest.fixture(scope="module")
def client():
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        cluster = distributed.LocalCluster(n_workers=4, threads_per_worker=1, processes=True,
                                           dashboard_address=None, silence_logs=50)
    with cluster, distributed.Client(cluster) as client:
        yield client


def check_outputs(out_dir, futures, sources, expected, reasons):
    for source, future in zip(sources, futures):
        target = out_dir / source.name
        if str(source) in reasons:
            error = future.exception()
            assert isinstance(error, vizir.LoadError), (source, error)
            assert error.reason == reasons[str(source)]
            assert not target.exists()
        else:
            assert future.result() is None
            assert target.read_bytes() == expected[source.name], source
    assert sorted(os.listdir(out_dir)) == sorted(expected)


def highlight_kwargs():
    return dict(x=4, y=3, x_span=20, percent=PERCENT)


def test_a_cluster_highlights_every_file_as_the_command_does(client, corpus, tmp_path):
    sources, expected, reasons = corpus
    out_dir = tmp_path / "map"
    out_dir.mkdir()
    futures = client.map(vizir.highlight, sources, [out_dir / s.name for s in sources],
                         pure=False, **highlight_kwargs())
    distributed.wait(futures)
    check_outputs(out_dir, futures, sources, expected, reasons)
    print(f"client.map: {len(expected)} outputs as the command wrote them, "
          f"{len(reasons)} refusals with its reasons")

    # The same through a bag, with the failures turned into values.
    def one(pair):
        try:
            vizir.highlight(pair[0], pair[1], x=4, y=3, x_span=20, percent=PERCENT)
            return None
        except vizir.LoadError as error:
            return (str(pair[0]), error.reason)

    bag_dir = tmp_path / "bag"
    bag_dir.mkdir()
    pairs = [(s, bag_dir / s.name) for s in sources]
    failures = dask_bag.from_sequence(pairs, npartitions=16).map(one).filter(bool).compute()
    assert dict(failures) == reasons
    for source in sources:
        if str(source) not in reasons:
            assert (bag_dir / source.name).read_bytes() == expected[source.name]


def anonymous_temporary_files(folder):
    try:
        fd = os.open(folder, os.O_TMPFILE | os.O_WRONLY, 0o600)
    except (AttributeError, OSError):
        return False
    os.close(fd)
    return True


def test_a_killed_worker_is_replaced_and_leaves_nothing_behind(client, corpus, tmp_path):
    sources, expected, reasons = corpus
    out_dir = tmp_path / "killed"
    out_dir.mkdir()
    pids = client.run(os.getpid)
    futures = client.map(vizir.highlight, sources, [out_dir / s.name for s in sources],
                         pure=False, **highlight_kwargs())
    victim_address, victim = sorted(pids.items())[0]
    seen = 0
    for _ in distributed.as_completed(futures):
        seen += 1
        if seen == FILES // 10:
            os.kill(victim, signal.SIGKILL)
            break
    distributed.wait(futures)
    check_outputs(out_dir, futures, sources, expected, reasons)
    print(f"killed worker {victim_address} (pid {victim}) after {seen} results; "
          f"all {len(expected)} outputs complete and correct")
    if anonymous_temporary_files(out_dir):
        leftovers = [name for name in os.listdir(out_dir) if name.endswith(".tmp")]
        assert leftovers == []
        print("no temporary file left behind (saves write files without a name here)")
    else:
        print(f"{out_dir}: the file system has no anonymous temporary files, so a save killed "
              "in the middle may leave a .NAME.XXXXXX.tmp file; that check is skipped here")
    # The cluster is whole again: the nanny started a new worker.
    client.wait_for_workers(4, timeout=60)
    assert victim not in client.run(os.getpid).values()

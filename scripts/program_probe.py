"""What the round scripts read about the machine and the program under test, and the photos they
give it."""

import os
import shutil
import subprocess
import sys


def watches(pid, folder):
    """Whether one of the process's inotify descriptors watches the folder (the program watches
    its library folder too, before the hot folder)."""
    try:
        status = os.stat(folder)
        for fd in os.listdir("/proc/%d/fd" % pid):
            if os.readlink("/proc/%d/fd/%s" % (pid, fd)) != "anon_inode:inotify":
                continue
            with open("/proc/%d/fdinfo/%s" % (pid, fd)) as info:
                for line in info:
                    fields = dict(f.split(":", 1) for f in line.split()[1:] if ":" in f)
                    if line.startswith("inotify") and int(fields.get("ino", "-1"), 16) == status.st_ino:
                        return True
    except OSError:
        pass
    return False


def processor():
    try:
        with open("/proc/cpuinfo") as info:
            for line in info:
                if line.startswith("model name"):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return "unknown processor"


def processors(count, turn=0):
    """count of the processors this process may use, another set each turn (as pinning with
    taskset -c would); None when count is 0: all of them."""
    if not count:
        return None
    allowed = sorted(os.sched_getaffinity(0))
    count = min(count, len(allowed))
    start = turn * count
    return {allowed[(start + i) % len(allowed)] for i in range(count)}


def make_photos(folder, count, size, first=0):
    """count different noisy test pictures of size ("WxH") pixels, as a camera's JPEGs are,
    numbered from first."""
    if shutil.which("ffmpeg") is None:
        sys.exit("%s: ffmpeg is missing (scripts/install-deps installs it)" % os.path.basename(sys.argv[0]))
    os.makedirs(folder, exist_ok=True)
    for i in range(first, first + count):
        subprocess.run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc2=size=%s:rate=25" % size,
                        "-vf", "select=eq(n\\,%d),noise=alls=24:allf=u" % (7 * i), "-frames:v", "1",
                        "-q:v", "3", os.path.join(folder, "IMG_%04d.jpg" % i)], check=True)


def has_thumbnail(library, relative):
    """Whether the item stored at relative (to the library) has its thumbnail file."""
    folder, name = os.path.split(os.path.join(library, relative))
    return os.path.isfile(os.path.join(folder, "thumbnail_" + name))

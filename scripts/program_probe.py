"""What the round scripts read about the machine and the program under test."""

import os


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

"""This process's memory as the kernel reports it, for the benchmark helpers beside this file."""


def status_kib(key):
    """A field of /proc/self/status in KiB (VmRSS:, VmHWM:), or -1."""
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(key):
                return int(line.split()[1])
    return -1


def reset_peak():
    """The kernel's peak resident memory restarts from what is resident now."""
    with open("/proc/self/clear_refs", "w") as f:
        f.write("5")
    return status_kib("VmRSS:")

"""The runtime's failure log as the tests read it."""


def log_text(folder):
    """Every day file under folder/log, joined in name order; b"" when there is none."""
    logs = folder / "log"
    return b"".join(p.read_bytes() for p in sorted(logs.iterdir())) if logs.is_dir() else b""

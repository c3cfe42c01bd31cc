"""Replays the saved inputs of the stream-to-Python fuzzer: each one decodes to a value, raises
"stream decode error", or raises Python's TypeError for a key Python cannot hash."""
import os

import pytest

import pyZOL

pytestmark = pytest.mark.timeout(120)

CORPUS = os.path.join(os.path.dirname(__file__), "..", "data", "fuzz", "pydecode")
FILES = sorted(os.listdir(CORPUS))


def test_corpus_is_there():
    assert len(FILES) >= 10


@pytest.mark.parametrize("name", FILES)
def test_saved_input(name):
    with open(os.path.join(CORPUS, name), "rb") as f:
        data = f.read()
    try:
        pyZOL.DecodeStreamV2(data)
    except RuntimeError as e:
        assert str(e) == "stream decode error"
    except TypeError as e:
        assert "unhashable" in str(e)

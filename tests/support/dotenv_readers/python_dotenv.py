"""What python-dotenv (Debian's python3-dotenv) reads from env files, interpolation off.

    python3 python_dotenv.py OUT.json IN.json    IN: a JSON array of file paths
    OUT: a JSON array with, per file, the mapping dotenv_values gives (a key without "=" is null).
"""
import json
import logging
import sys

from dotenv import dotenv_values

# A line the reader cannot parse is dropped with a warning; the missing key shows that.
logging.disable(logging.WARNING)

out, source = sys.argv[1], sys.argv[2]
with open(source, encoding="utf-8") as f:
    files = json.load(f)
parsed = [dict(dotenv_values(path, interpolate=False, encoding="utf-8")) for path in files]
with open(out, "w", encoding="utf-8") as f:
    json.dump(parsed, f, ensure_ascii=False)

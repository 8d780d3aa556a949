"""Inputs for the report's tests: a Wine prefix to scan for real, and fleets of results written
as plugwarden-scan writes them (json.dumps with ensure_ascii off, one target a line)."""
import json
import os
import subprocess

GREEN = "{01E04581-4EEE-11d0-BFE9-00AA005B4383}"   # the address bar: L in the built-in database
YELLOW = "{000123B4-9B42-4900-B3F7-F4B073EFC214}"  # O
RED = "{00000000-0000-0000-0000-000000000001}"     # X
UNKNOWN = "{DEADBEEF-0000-4000-8000-00000000C0DE}"


def write_wine_prefix(folder, objects):
    """A prefix whose system.reg registers `objects`: (id, registered name, module) each."""
    def reg(text):
        return text.replace("\\", "\\\\").replace('"', '\\"')
    lines = ["WINE REGISTRY Version 2", ";; All keys relative to \\\\Machine", "", "#arch=win32", ""]
    bho = "Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Explorer\\\\Browser Helper Objects"
    for clsid, name, module in objects:
        lines += ["[%s\\\\%s] 1" % (bho, clsid), ""]
        lines += ["[Software\\\\Classes\\\\CLSID\\\\%s] 1" % clsid, '@="%s"' % reg(name), ""]
        lines += ["[Software\\\\Classes\\\\CLSID\\\\%s\\\\InprocServer32] 1" % clsid,
                  '@="%s"' % reg(module), ""]
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "system.reg"), "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")


def scan(program, args, prefix):
    env = dict(os.environ, WINEPREFIX=prefix)
    run = subprocess.run([program] + args, env=env, capture_output=True, timeout=120)
    return run.returncode, run.stdout.decode("utf-8"), run.stderr.decode("utf-8", "replace")


def obj(clsid, colour, view="native", name="", module="", desc="", load=None, module_file=None):
    known = colour != "red" or clsid == RED
    risk = {"green": "L", "yellow": "O", "red": "X"}[colour] if known else ""
    o = {"id": clsid, "risk": risk, "type": "BHO" if known else "", "file": "", "desc": desc,
         "link": "", "colour": colour, "known": known, "view": view, "registered_name": name,
         "module": module, "database": "built-in" if known else None}
    if load is not None:
        o["load"] = load
    if module_file is not None:
        o["module_file"] = module_file
    return o


def load(machine, *user_states):
    """A load report as the scan writes it: the machine's verdict and each user's state."""
    return {"machine": machine, "reasons": [],
            "users": [{"sid": "S-1-5-21-%d" % n, "name": "user%d" % n, "state": s}
                      for n, s in enumerate(user_states)]}


def module_file(state, sha256=None, signature=None, signer=None, path="C:\\Windows\\x.dll"):
    """A module_file report in the documented shape; facts that do not apply are null."""
    present = state == "present"
    return {"path": path, "state": state, "reason": None, "size": 4096 if present else None,
            "modified": "2026-11-02T10:00:00Z" if present else None, "sha256": sha256,
            "machine": "x64" if present else None, "dll": True if present else None,
            "version": None,
            "signature": None if signature is None else {
                "state": signature, "signer": signer, "issuer": "Test CA" if signer else None,
                "signed_at": None, "trusted": None}}


def target(name, objects, error=None, source="remote"):
    return {"target": name, "source": source, "status": "error" if error else "ok",
            "error": error, "objects": objects}


def jsonl(targets):
    return "".join(json.dumps(t, ensure_ascii=False, separators=(",", ":")) + "\n" for t in targets)


def groups_of(targets):
    """The computers that hold the same objects (identifier, view, file digest and signature,
    load state), in the same state, worked out here from the input: each a sorted list."""
    def holding(o):
        f = o.get("module_file") or {}
        sig = f.get("signature") or {}
        return (o["id"], o["view"], f.get("state"), f.get("sha256"), sig.get("state"),
                sig.get("signer"), json.dumps(o.get("load"), sort_keys=True))
    last = {t["target"]: t for t in targets}
    groups = {}
    for name, t in last.items():
        key = (t["status"], t["error"], t["source"], bool(t["objects"]),
               tuple(sorted(set(holding(o) for o in t["objects"]))))
        groups.setdefault(key, []).append(name)
    return sorted(sorted(g) for g in groups.values())


def fleet():
    """Twelve computers: a green object everywhere, a yellow one on most, a red one on a few,
    unknown ones on one or two, a failure and a computer read only in part."""
    targets = []
    for n in range(1, 11):
        objects = [obj(GREEN, "green", module="%SystemRoot%\\System32\\browseui.dll",
                       desc="Address bar: part of Internet Explorer.")]
        if n <= 7:
            objects.append(obj(YELLOW, "yellow", desc="A download manager's browser hook."))
        if n in (2, 5, 9):
            objects.append(obj(RED, "red", name="Search helper",
                               desc="A search hijacker: takes over the search page."))
        if n == 4:
            objects.append(obj(UNKNOWN, "red", view="wow64", module="C:\\ProgramData\\u.dll"))
        targets.append(target("pc-%02d" % n, objects))
    targets.append(target("pc-11", [], error="Login Failed! (The network path was not found.)"))
    targets.append(target("pc-12", [obj(GREEN, "green")],
                          error="Cannot read the registry: the list may be incomplete."))
    return targets

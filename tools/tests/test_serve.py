"""orvix serve end to end: WebSocket sessions against readersim over a pty."""
import base64
import http.client
import json
import os
import resource
import socket
import subprocess
import time
import urllib.request

import pytest
import websocket

from test_orvix import NOWHERE, ORVIX, Sim, make_card, orvix

KEYS = ["FFFFFFFFFFFF", "A0A1A2A3A4A5", "B0B1B2B3B4B5", "112233445566", "665544332211"]
FF = {"key_type": "A", "key": "FFFFFFFFFFFF"}


class LoggedSim(Sim):
    """A readersim logging every exchange into a file."""

    def __init__(self, log, *args):
        self.log = log
        with open(log, "w") as err:
            self.p = subprocess.Popen([os.environ["READERSIM"], "--control", "--verbose", *args],
                                      stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                      stderr=err, text=True)
        self.path = self.p.stdout.readline().strip()

    def frames(self):
        return open(self.log).read()


@pytest.fixture
def rig(tmp_path):
    """readersim with a card, and a function starting orvix serve on it."""
    sim = LoggedSim(tmp_path / "sim.log")
    make_card(sim, tmp_path)
    started = []

    def serve(*args, listen="127.0.0.1:0", files=None, **more):
        env = {k: v for k, v in os.environ.items() if not k.startswith("ORVIX")}
        env.update(NOWHERE, ORVIX32_COM1=sim.path, **more)
        limit = (lambda: resource.setrlimit(resource.RLIMIT_NOFILE, (files, files))) if files else None
        p = subprocess.Popen([ORVIX, "serve", "--listen", listen, "--web", str(tmp_path), *map(str, args)],
                             env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                             preexec_fn=limit)
        started.append(p)
        line = p.stdout.readline()
        assert "listening on" in line, p.stderr.read()
        return line.split()[-1].rstrip("/")

    (tmp_path / "index.html").write_text("<p>page</p>")
    yield sim, serve, tmp_path
    for p in started:
        p.terminate()
        p.wait()
    sim.p.terminate()
    sim.p.wait()


def connect(url, token=None, **kw):
    host = url.split("//")[1]
    ws_url = f"ws://{host}/ws" + (f"?token={token}" if token else "")
    return websocket.create_connection(ws_url, origin=kw.pop("origin", url), timeout=20, **kw)


class Client:
    def __init__(self, ws):
        self.ws, self.n, self.events = ws, 0, []

    def send(self, op, **args):
        self.n += 1
        self.ws.send(json.dumps({"id": self.n, "op": op, "args": args}))
        return self.n

    def answer(self):
        while True:
            m = json.loads(self.ws.recv())
            if "event" not in m:
                return m
            self.events.append(m)

    def __call__(self, op, **args):
        n = self.send(op, **args)
        m = self.answer()
        assert m["id"] == n
        return m


def test_card_operations_and_read_back(rig):
    sim, serve, tmp = rig
    c = Client(connect(serve()))
    assert c("open", port="COM1")["result"]["port"] == "COM1"
    cases = [  # request, expected result (or error code)
        (("card", {}), {"type": "0400", "serial": None}),
        (("read_block", {"block": 12, **FF}), {"block": 12, "data": "0C" * 16}),
        (("read_block", {"block": 4, "key_type": "A", "key": "A0A1A2A3A4A5"}),
         {"block": 4, "data": "04" * 16}),
        (("read_block", {"block": 8, **FF}), -8),  # sector 2's keys are nobody's default
        (("write_block", {"block": 13, "data": "00112233445566778899AABBCCDDEEFF", **FF}),
         {"block": 13, "data": "00112233445566778899AABBCCDDEEFF"}),
        (("read_block", {"block": 13, **FF}), {"block": 13, "data": "00112233445566778899AABBCCDDEEFF"}),
        (("write_block", {"block": 0, "data": "00" * 16, **FF}), -8),
        (("write_block", {"block": 15, "data": "FF" * 6 + "000000" + "69" + "FF" * 6, **FF}), -8),
        (("value", {"action": "read", "block": 14, **FF}), -8),
        (("value", {"action": "set", "block": 14, "amount": 100, **FF}), {"block": 14, "value": 100}),
        (("value", {"action": "topup", "block": 14, "amount": 50, **FF}), {"block": 14, "value": 150}),
        (("value", {"action": "charge", "block": 14, "amount": 30, **FF}), {"block": 14, "value": 120}),
        (("value", {"action": "charge", "block": 14, "amount": -1, **FF}), (-3, "amount", "range")),
        (("read_block", {"block": 64, **FF}), (-3, "block", "range")),
        (("read_block", {"block": "4", **FF}), (-3, "block", "type")),
        (("read_block", {**FF}), (-3, "block", "missing")),
        (("read_block", {"block": 4, "key_type": "C"}), (-3, "key_type", "choice")),
        (("read_block", {"block": 4, "key": "FFFF"}), (-3, "key", "length")),
        (("read_block", {"block": 4, "key": "FFFFFFFFFFFG"}), (-3, "key", "hex")),
        (("frobnicate", {}), -2),
        (("end", {}), -9),
    ]
    for (op, args), want in cases:
        got = c(op, **args)
        if isinstance(want, tuple):  # the argument at fault and why, for the page
            e = got["error"]
            assert (e["code"], e["arg"], e["reason"]) == want, (op, args, got)
        elif isinstance(want, int):
            assert got["error"]["code"] == want, (op, args, got)
        else:
            assert {k: (None if want[k] is None else got["result"][k]) for k in want} == want, got
    s = c("sector", sector=3, **FF)["result"]
    assert [b["value"] for b in s["blocks"]][:3] == [None, None, {"amount": 120, "address": 14}]
    assert (s["access_bytes"], s["blocks"][3]["access"], s["locks_keys_forever"]) == \
        ("FF0780", "001", False)
    assert sim.image(tmp)[14 * 16:15 * 16] == bytes.fromhex("78000000 87FFFFFF 78000000 0EF10EF1")
    sim("mifare remove")  # a reader status, with the family that words it
    for op, args, text in [("card", {}, "no card"), ("mifare.read", {"block": 4}, "no card")]:
        e = c(op, **args)["error"]
        assert (e["code"], e["family"]) == (32, "mifare") and text in e["text"], e


def test_dump_equals_the_tools_and_restore(rig):
    sim, serve, tmp = rig
    c = Client(connect(serve()))
    c("open", port="COM1")
    doc = c("dump", keys=KEYS)["result"]["document"]
    c("close")
    r = orvix("mifare", "dump", "-o", tmp / "tool.json", *[f"--key={k}" for k in KEYS], sim=sim)
    assert r.returncode == 0, r.stderr
    assert doc == (tmp / "tool.json").read_text()
    d = json.loads(doc)
    d["blocks"]["5"] = "55" * 16
    c("open", port="COM1")
    assert c("restore", document=json.dumps(d), sectors="1", keys=KEYS)["result"]["written"] == 3
    assert sim.image(tmp)[5 * 16:6 * 16] == b"\x55" * 16
    assert c("restore", document="{", keys=KEYS)["error"]["code"] == -8


@pytest.mark.parametrize("origin,host,status", [
    ("http://evil.example", None, 403),
    ("null", None, 403),
    ("http://127.0.0.1:1", None, 403),
    ("http://127.0.0.1:{port}.evil.example", None, 403),
    ("http://127.0.0.1:{port}@evil.example", None, 403),
    ("https://127.0.0.1:{port}", None, 403),
    ("http://trusted.example.evil.example", None, 403),
    (None, "rebound.example:{port}", 421),
    ("http://trusted.example", None, 101),
    ("https://desk.example", None, 101),
])
def test_handshake_refused_before_any_reader(rig, origin, host, status):
    sim, serve, _ = rig
    url = serve("--allow-origin", "http://TRUSTED.example/", "--allow-origin", "https://desk.example:443")
    port = url.rsplit(":", 1)[1]
    kw = {"origin": origin.format(port=port) if origin else url}
    if host:
        kw["host"] = host.format(port=port)
    if status == 101:
        assert Client(connect(url, **kw))("open", port="COM1")["result"]["port"] == "COM1"
        return
    with pytest.raises(websocket.WebSocketBadStatusException) as e:
        connect(url, **kw)
    assert e.value.status_code == status
    assert sim.frames() == ""


@pytest.mark.parametrize("path,headers,status", [
    ("/", {"Host": "rebound.example"}, 421),
    ("/", {}, 200),
    ("/api", {}, 200),
    ("/../sim.log", {}, 404),
    ("/.hidden", {}, 404),
    ("/link", {}, 404),
    ("/missing.js", {}, 404),
    ("/favicon.ico", {}, 200),
])
def test_http_host_and_files(rig, path, headers, status):
    sim, serve, tmp = rig
    (tmp / ".hidden").write_text("x")
    (tmp / "link").symlink_to("/etc/passwd")
    host, port = serve().split("//")[1].split(":")
    conn = http.client.HTTPConnection(host, int(port), timeout=10)
    conn.request("GET", path, headers=headers)
    r = conn.getresponse()
    body = r.read()
    assert r.status == status
    if status == 200:
        assert (r.getheader("Content-Type"), body[:6]) in [
            ("text/html; charset=utf-8", b"<p>pag"), ("text/markdown; charset=utf-8", b"# orvi"),
            ("image/x-icon", b"\0\0\1\0\1\0")]


def test_token_off_loopback(rig):
    sim, serve, tmp = rig
    r = orvix("serve", "--listen", "127.0.0.2:0", "--web", tmp)
    assert r.returncode == 1 and "needs --token-file" in r.stderr
    (tmp / "token").write_text("s3cret-token-0123456789\n")
    (tmp / "token").chmod(0o600)
    url = serve("--token-file", tmp / "token", listen="127.0.0.2:0")
    for token, status in [(None, 401), ("wrong-token-0123456789", 401), ("s3cret-token-012345678", 401)]:
        with pytest.raises(websocket.WebSocketBadStatusException) as e:
            connect(url, token)
        assert e.value.status_code == status
    assert sim.frames() == ""
    c = Client(connect(url, "s3cret-token-0123456789"))
    assert c("open", port="COM1")["result"]["port"] == "COM1"
    T = "s3cret-token-0123456789"
    cases = [  # target, headers, status, Location, cookie set
        ("/", {"Authorization": "Bearer " + T}, 200, None, False),
        ("/", {"Authorization": "bearer " + T}, 200, None, False),
        ("/", {"Authorization": "BEARER  " + T}, 200, None, False),
        ("/", {"Authorization": "Basic " + T}, 401, None, False),
        ("/", {"Cookie": "a=b; orvix_token=" + T}, 200, None, False),
        (f"/?token={T}", {}, 303, "/", True),
        (f"/?lang=en&token={T}&x", {}, 303, "/?lang=en&x", True),
        (f"//evil.example/?token={T}", {}, 303, "/evil.example/", True),
        (f"/\\evil.example?token={T}", {}, 303, "/evil.example", True),
        (f"/?token={T}x", {}, 401, None, False),
    ]
    for target, headers, status, location, cookie in cases:
        conn = http.client.HTTPConnection("127.0.0.2", int(url.rsplit(":", 1)[1]), timeout=10)
        conn.request("GET", target, headers=headers)
        r = conn.getresponse()
        assert (r.status, r.getheader("Location")) == (status, location), target
        assert (r.getheader("Set-Cookie") or "").startswith(f"orvix_token={T}; HttpOnly") == cookie


@pytest.mark.parametrize("args,message", [
    (["--allow-origin", "null"], "--allow-origin null: an origin is scheme://host[:port]"),
    (["--allow-origin", "*"], "--allow-origin *: an origin is"),
    (["--allow-origin", "evil.example"], "--allow-origin evil.example: an origin is"),
    (["--allow-origin", "http://evil.example/page"], "an origin is"),
    (["--allow-origin", "http://evil.example:0"], "an origin is"),
    (["--host", "desk.example:80"], "--host desk.example:80: a host name"),
    (["--token-file", "{tmp}/open-token"], "open-token: mode 0644, others may read it; chmod 600"),
    (["--token-file", "{tmp}/group-token"], "group-token: mode 0640, others may read it"),
])
def test_start_refused_with_a_message(tmp_path, args, message):
    for name, mode in [("open-token", 0o644), ("group-token", 0o640)]:
        (tmp_path / name).write_text("s3cret-token-0123456789\n")
        (tmp_path / name).chmod(mode)
    r = orvix("serve", "--listen", "127.0.0.1:0", *[a.format(tmp=tmp_path) for a in args])
    assert r.returncode == 1 and message in r.stderr, r.stderr


def test_any_address_answers_to_the_machines_own_and_given_names(rig):
    sim, serve, tmp = rig
    (tmp / "token").write_text("s3cret-token-0123456789\n")
    (tmp / "token").chmod(0o600)
    url = serve("--token-file", tmp / "token", "--host", "Desk.Example", listen="0.0.0.0:0")
    port = int(url.rsplit(":", 1)[1])
    cases = [("127.0.0.1:{p}", 200), ("localhost:{p}", 200), ("desk.example:{p}", 200),
             ("0.0.0.0:{p}", 200), ("127.0.0.2:{p}", 421), ("127.0.0.1:{q}", 421),
             ("127.0.0.1", 421), ("evil.example:{p}", 421), ("desk.example.evil:{p}", 421)]
    for host, status in cases:
        conn = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
        conn.request("GET", "/", headers={"Host": host.format(p=port, q=port + 1),
                                          "Authorization": "Bearer s3cret-token-0123456789"})
        assert conn.getresponse().status == status, host
    ws = connect(f"http://127.0.0.1:{port}", "s3cret-token-0123456789")
    assert Client(ws)("open", port="COM1")["result"]["port"] == "COM1"


def test_idle_connections_never_keep_a_page_out(rig):
    sim, serve, _ = rig
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if hard != resource.RLIM_INFINITY and hard < 1300:
        pytest.skip("this test holds 1100 connections")
    resource.setrlimit(resource.RLIMIT_NOFILE, (max(soft, 1300), hard))
    url = serve(files=1024)
    host, port = url.split("//")[1].split(":")
    idle = [socket.create_connection((host, int(port))) for _ in range(1100)]
    try:
        conn = http.client.HTTPConnection(host, int(port), timeout=20)
        conn.request("GET", "/")
        assert conn.getresponse().status == 200
    finally:
        for s in idle:
            s.close()


def test_hostile_messages_answered_and_session_survives(rig):
    sim, serve, _ = rig
    c = Client(connect(serve(ORVIX32_COM2="tcp://127.0.0.1:9")))
    cases = [  # raw message, expected id, code
        ("x" * (2 << 20), None, -6),
        ("not json", None, -1),
        ("[1, 2]", None, -1),
        ('{"id": 5}', 5, -1),
        ('{"id": [1], "op": "readers"}', None, -1),
        ('{"id": 6, "op": "open", "args": []}', 6, -3),
        ('{"id": 7, "op": "open", "args": {"port": 1}}', 7, -3),
        ('{"id": 8, "op": "info"}', 8, -4),
        ('{"id": 9, "op": "open", "args": {"port": "/nonexistent/x"}}', 9, 65539),
        ('{"id": 10, "op": "open", "args": {"port": "tcp://127.0.0.1:9"}}', 10, -8),
        ('{"id": 11, "op": "open", "args": {"port": "com2"}}', 11, -8),
        ('{"id": 12, "op": "open", "args": {"port": ""}}', 12, -3),
        ('{"id": 13, "op": "open", "args": {"port": "COM1", "desk": "a\\u0007"}}', 13, -3),
    ]
    for raw, want_id, code in cases:
        c.ws.send(raw)
        m = c.answer()
        assert (m["id"], m["error"]["code"]) == (want_id, code), raw[:40]
    assert c("open", port="COM1")["result"]["baud"] == 57600
    n = Client(connect(serve("--allow-network-ports")))
    assert n("open", port="tcp://127.0.0.1:1")["error"]["code"] == 65545  # connection refused: tried


def test_rate_cap_at_its_boundary_and_answers_in_request_order(rig):
    sim, serve, _ = rig
    url = serve("--max-rate", 5)
    c = Client(connect(url))  # cap + 1 messages at once: the last one only is refused
    c.ws.sock.sendall(b"".join(websocket.ABNF.create_frame(json.dumps({"id": i}), websocket.ABNF.OPCODE_TEXT)
                               .format() for i in range(6)))
    assert [(m["id"], m["error"]["code"]) for m in (c.answer() for _ in range(6))] == \
        [(i, -1) for i in range(5)] + [(5, -7)]
    c = Client(connect(url))
    c("open", port="COM1")
    c.send("dump", keys=KEYS)
    c.send("card")  # refused at once (-5), answered after the dump
    c.ws.send("not json")
    got = [c.answer() for _ in range(3)]
    assert [m["id"] for m in got] == [2, 3, None] and "result" in got[0], got


def test_two_sessions_contend_and_a_closed_socket_releases(rig):
    sim, serve, _ = rig
    url = serve()
    a, b = Client(connect(url)), Client(connect(url))
    assert "result" in a("open", port="COM1", desk="Front desk")
    e = b("open", port="com1", desk="Back office")["error"]
    assert e["code"] == 65540 and e["text"].startswith("busy: held by session 1 (Front desk) from 127.0.0.1 since")
    assert (e["holder"]["desk"], e["holder"]["own"]) == ("Front desk", False)
    assert abs(time.mktime(time.strptime(e["holder"]["since"], "%Y-%m-%dT%H:%M:%SZ")) - time.mktime(time.gmtime())) < 300
    for c, own in [(b, False), (a, True)]:  # the held port stays in the list, with its holder
        held = [p for p in c("readers")["result"]["ports"] if p["name"] == "COM1"][0]
        assert (held["verdict"], held["holder"]["desk"], held["holder"]["own"]) == ("held", "Front desk", own)
    a.send("mifare.dump", keys=KEYS)  # the socket closes mid-call
    a.ws.close()
    for _ in range(50):
        if "result" in (got := b("open", port="COM1")):
            break
        time.sleep(0.1)  # poll: until the dropped session lets the port go
    assert got["result"]["port"] == "COM1"
    b("watch", on=True)
    while not b.events:  # the first poll reports the card in the field
        b.events.append(json.loads(b.ws.recv()))
    sim("mifare remove")
    deadline = time.time() + 5
    while not any(e["present"] is False for e in b.events) and time.time() < deadline:
        b.ws.settimeout(1)
        try:
            b.events.append(json.loads(b.ws.recv()))
        except websocket.WebSocketTimeoutException:
            pass
    assert [e["present"] for e in b.events][-2:] == [True, False]


TRAILER_B = "A0A1A2A3A4A5" "FF078069" "B0B1B2B3B4B5"  # sector 1 to the transport bits, through key B
LOCKS = "FFFFFFFFFFFF" "778F0869" "FFFFFFFFFFFF"  # keys fixed for ever


@pytest.mark.parametrize("cli,op,args,fault,want", [
    (["mifare", "write", "7", TRAILER_B, "--key", "B0B1B2B3B4B5"], "mifare.write",
     {"block": 7, "data": TRAILER_B, "keys": ["B0B1B2B3B4B5"]}, None,
     {"data": "000000000000FF078069B0B1B2B3B4B5", "verified": True}),
    (["mifare", "write", "11", LOCKS], "mifare.write", {"block": 11, "data": LOCKS}, None,
     "the keys and access bits could never be changed again; not written without force"),
    (["mifare", "value", "sub", "14", "121"], "mifare.value.sub", {"block": 14, "amount": 121}, None,
     "the value 120 would go below zero; nothing changed"),
    (["mifare", "value", "sub", "14", "121", "--allow-negative"], "mifare.value.sub",
     {"block": 14, "amount": 121, "allow_negative": True}, None, {"value": -1}),
    (["mifare", "value", "sub", "14", "20"], "mifare.value.sub", {"block": 14, "amount": 20},
     "fault noack cmd=BC", "the card may have been changed"),
    (["mifare", "read", "256"], "mifare.read", {"block": 256}, None, "block: "),
    (["mifare", "read", "0x103"], "mifare.read", {"block": 0x103}, None, ""),
])
def test_the_same_work_through_the_command_line_and_the_service(rig, tmp_path, cli, op, args, fault, want):
    """Each row on two like cards, one through each door: the same answer, the
    same error text, the same card afterwards, no card command for a refusal."""
    sim, serve, tmp = rig
    other = LoggedSim(tmp_path / "cli.log")
    make_card(other, tmp_path)
    outcome, images = [], []
    for door in ("cli", "service"):
        s = other if door == "cli" else sim
        assert orvix("mifare", "value", "set", "14", "120", sim=s).returncode == 0
        sent = s.frames().count("cmd ")
        if fault:
            s(fault)
        if door == "cli":
            r = orvix("--json", *cli, sim=s)
            doc = json.loads(r.stdout) if r.returncode == 0 else None
            outcome.append(doc if doc else r.stderr)
        else:
            c = Client(connect(serve()))
            c("open", port="COM1")
            sent = s.frames().count("cmd ")
            got = c(op, **args)
            outcome.append(got.get("result") or got["error"]["text"])
        card_commands = [ln for ln in s.frames().splitlines()[sent:] if " cmd B" in ln]
        images.append(s.image(tmp_path))
        if isinstance(want, dict):
            assert isinstance(outcome[-1], dict), (door, outcome[-1])
            assert {k: outcome[-1][k] for k in want} == want, (door, outcome[-1])
        else:
            assert isinstance(outcome[-1], str) and want in outcome[-1], (door, outcome[-1])
            if "value" not in cli and "write" not in cli:
                assert card_commands == [], door  # refused before anything reached the card
    if isinstance(want, str) and want:
        assert outcome[1] in outcome[0]  # the command line says the service's text
    assert images[0] == images[1]
    other.p.terminate()
    other.p.wait()


def test_dump_files_in_every_format_come_from_the_service(rig):
    sim, serve, tmp = rig
    formats = ["mfd", "eml", "json", "mct"]
    for f in formats:
        r = orvix("mifare", "dump", "-o", tmp / f"tool.{f}", *[f"--key={k}" for k in KEYS], sim=sim)
        assert r.returncode == 0, r.stderr
    url = serve()
    c = Client(connect(url))
    c("open", port="COM1")
    files = {f: c("mifare.dump", format=f, keys=KEYS)["result"]["file"] for f in formats}
    for f in formats:  # byte for byte the command line's files
        assert base64.b64decode(files[f]) == (tmp / f"tool.{f}").read_bytes(), f
    got = c("mifare.convert", file=files["mfd"], format="mfd", to="json")
    assert got.get("result", {}).get("file") == files["json"], got
    parsed = c("mifare.parse", file=files["eml"], format="eml")["result"]
    assert (parsed["blocks"][5], parsed["key_a"][1]) == ("05" * 16, "A0A1A2A3A4A5")
    image = bytearray(base64.b64decode(files["mfd"]))
    image[5 * 16:6 * 16] = b"\x55" * 16
    image[9 * 16:10 * 16] = b"\x99" * 16
    r = c("mifare.restore", file=base64.b64encode(bytes(image)).decode(), format="mfd", sectors="1",
          keys=KEYS)["result"]
    assert r["written"] == 3 and sim.image(tmp)[5 * 16:6 * 16] == b"\x55" * 16
    assert sim.image(tmp)[9 * 16:10 * 16] == b"\x09" * 16  # sector 2 was not asked for
    cases = [  # a hostile or mistaken file: the argument and why
        ({"file": "not base64!", "format": "mfd"}, "file", "format"),
        ({"file": files["mfd"], "format": "xyz"}, "format", "choice"),
        ({"file": files["mfd"], "format": "mfd", "to": 5}, "to", "type"),
        ({"format": "mfd", "to": "json"}, "file", "missing"),
    ]
    for args, arg, reason in cases:
        e = c("mifare.convert", **{"to": "json", **args})["error"]
        assert (e["code"], e["arg"], e["reason"]) == (-3, arg, reason), e
    assert c("mifare.convert", file=files["mfd"][:-8], format="mfd", to="json")["error"]["code"] == -8
    api = urllib.request.urlopen(url + "/api").read().decode()
    assert all(f"### {name}\n" in api for name in ["mifare.read", "mifare.dump", "mifare.restore"])

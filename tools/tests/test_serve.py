"""orvix serve end to end: WebSocket sessions against readersim over a pty."""
import http.client
import json
import os
import subprocess
import time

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

    def serve(*args, listen="127.0.0.1:0"):
        env = {k: v for k, v in os.environ.items() if not k.startswith("ORVIX")}
        env.update(NOWHERE, ORVIX32_COM1=sim.path)
        p = subprocess.Popen([ORVIX, "serve", "--listen", listen, "--web", str(tmp_path), *args],
                             env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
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
        (("read_block", {"block": 4, **FF}), -8),
        (("write_block", {"block": 13, "data": "00112233445566778899AABBCCDDEEFF", **FF}),
         {"block": 13, "data": "00112233445566778899AABBCCDDEEFF"}),
        (("read_block", {"block": 13, **FF}), {"block": 13, "data": "00112233445566778899AABBCCDDEEFF"}),
        (("write_block", {"block": 0, "data": "00" * 16, **FF}), -8),
        (("write_block", {"block": 15, "data": "FF" * 6 + "000000" + "69" + "FF" * 6, **FF}), -8),
        (("value", {"action": "read", "block": 14, **FF}), -8),
        (("value", {"action": "set", "block": 14, "amount": 100, **FF}), {"block": 14, "value": 100}),
        (("value", {"action": "topup", "block": 14, "amount": 50, **FF}), {"block": 14, "value": 150}),
        (("value", {"action": "charge", "block": 14, "amount": 30, **FF}), {"block": 14, "value": 120}),
        (("value", {"action": "charge", "block": 14, "amount": -1, **FF}), -3),
        (("read_block", {"block": 64, **FF}), -3),
        (("read_block", {"block": "4", **FF}), -3),
        (("read_block", {"block": 4, "key_type": "C"}), -3),
        (("read_block", {"block": 4, "key": "FFFF"}), -3),
        (("frobnicate", {}), -2),
        (("end", {}), -9),
    ]
    for (op, args), want in cases:
        got = c(op, **args)
        if isinstance(want, int):
            assert got["error"]["code"] == want, (op, args, got)
        else:
            assert {k: (None if want[k] is None else got["result"][k]) for k in want} == want, got
    s = c("sector", sector=3, **FF)["result"]
    assert [b["value"] for b in s["blocks"]][:3] == [None, None, {"amount": 120, "address": 14}]
    assert (s["access_bytes"], s["blocks"][3]["access"], s["locks_keys_forever"]) == \
        ("FF0780", "001", False)
    assert sim.image(tmp)[14 * 16:15 * 16] == bytes.fromhex("78000000 87FFFFFF 78000000 0EF10EF1")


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
    (None, "rebound.example:{port}", 421),
    ("http://trusted.example", None, 101),
])
def test_handshake_refused_before_any_reader(rig, origin, host, status):
    sim, serve, _ = rig
    url = serve("--allow-origin", "http://TRUSTED.example/")
    port = url.rsplit(":", 1)[1]
    kw = {"origin": origin or url}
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
        assert r.getheader("Content-Type") in ("text/html; charset=utf-8", "text/markdown; charset=utf-8")
        assert body.startswith(b"<p>page") or body.startswith(b"# orvix serve")


def test_token_off_loopback(rig):
    sim, serve, tmp = rig
    r = orvix("serve", "--listen", "127.0.0.2:0", "--web", tmp)
    assert r.returncode == 1 and "needs --token-file" in r.stderr
    (tmp / "token").write_text("s3cret-token-0123456789\n")
    url = serve("--token-file", tmp / "token", listen="127.0.0.2:0")
    for token, status in [(None, 401), ("wrong-token-0123456789", 401), ("s3cret-token-012345678", 401)]:
        with pytest.raises(websocket.WebSocketBadStatusException) as e:
            connect(url, token)
        assert e.value.status_code == status
    assert sim.frames() == ""
    c = Client(connect(url, "s3cret-token-0123456789"))
    assert c("open", port="COM1")["result"]["port"] == "COM1"
    conn = http.client.HTTPConnection("127.0.0.2", int(url.rsplit(":", 1)[1]), timeout=10)
    conn.request("GET", "/", headers={"Authorization": "Bearer s3cret-token-0123456789"})
    assert conn.getresponse().status == 200


def test_hostile_messages_answered_and_session_survives(rig):
    sim, serve, _ = rig
    c = Client(connect(serve()))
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
    ]
    for raw, want_id, code in cases:
        c.ws.send(raw)
        m = c.answer()
        assert (m["id"], m["error"]["code"]) == (want_id, code), raw[:40]
    assert c("open", port="COM1")["result"]["baud"] == 57600
    for i in range(250):
        c.ws.send(json.dumps({"id": 100 + i, "op": "watch", "args": {"on": False}}))
    codes = {c.answer().get("error", {}).get("code") for _ in range(250)}
    assert -7 in codes and -5 in codes


def test_two_sessions_contend_and_a_closed_socket_releases(rig):
    sim, serve, _ = rig
    url = serve()
    a, b = Client(connect(url)), Client(connect(url))
    assert "result" in a("open", port="COM1", client="Front desk")
    e = b("open", port="COM1")["error"]
    assert e["code"] == 65540 and "Front desk" in e["text"] and e["text"].startswith("busy: held by session")
    held = [p for p in b("readers")["result"]["ports"] if p["name"] == "COM1"][0]
    assert held["verdict"] == "held" and "Front desk" in held["held"]
    a.send("dump", keys=KEYS)  # the socket closes mid-call
    a.ws.close()
    for _ in range(50):
        if "result" in (got := b("open", port="COM1")):
            break
        time.sleep(0.1)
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

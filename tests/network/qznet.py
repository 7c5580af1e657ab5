#!/usr/bin/env python3
"""A network of several hosts inside this machine, built from network
namespaces, veth pairs and nftables, with real qztracker, qzhub and
qzclientd processes on it; one scenario is run on it and the network is
torn down whatever happens.

    qznet.py --build-dir BUILD SCENARIO     (as root)

The hosts:

    public segment 62.40.0.0/24 (a bridge in its own namespace)
      srv   62.40.0.2    qztracker, qzhub
      pub   62.40.0.3    client "pub", direct mode
      r1    62.40.0.11   home router: masquerade, miniupnpd (UPnP IGD and NAT-PMP)
        c1  192.168.1.10 client "home1" behind it
      r2    62.40.0.12   home router: masquerade, no port mapping
        c2  192.168.2.10 client "home2", passive mode
        c3  192.168.2.11 client "home3", passive mode

The public addresses exist only inside these namespaces, which have no
route anywhere else: nothing leaves the machine. Exit status 0 passed, 1
failed, 77 skipped (not root, no namespaces, or a part missing), with the
reason on standard output.
"""
import argparse
import glob
import hashlib
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

PREFIX = "qzn-"
HERE = os.path.dirname(os.path.abspath(__file__))
SKIP = 77

PUBLIC_NET = "62.40.0"
SRV = PUBLIC_NET + ".2"
PUB = PUBLIC_NET + ".3"
R1_WAN = PUBLIC_NET + ".11"
R2_WAN = PUBLIC_NET + ".12"
HUB_PORT = 21012
TRACKER_PORT = 43234


class Skip(Exception):
    pass


class Failure(Exception):
    pass


def log(text):
    print("[%7.2f] %s" % (time.monotonic() - START, text), flush=True)


START = time.monotonic()


def run(*args, check=True, ns=None, capture=True, timeout=30):
    cmd = list(args)
    if ns:
        cmd = ["ip", "netns", "exec", ns] + cmd
    p = subprocess.run(cmd, capture_output=capture, text=True, timeout=timeout)
    if check and p.returncode != 0:
        raise Failure("%s failed (%d): %s" % (" ".join(cmd), p.returncode,
                                              (p.stderr or "").strip()))
    return p


def wait_until(what, predicate, seconds):
    """Polls predicate until it returns something true; its value."""
    deadline = time.monotonic() + seconds
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise Failure("timed out after %d s waiting for %s" % (seconds, what))
        time.sleep(0.25)


def remove_stale_networks():
    """Namespaces left by a run whose process is gone (killed, crashed)."""
    listing = run("ip", "netns", "list", check=False).stdout
    for line in listing.splitlines():
        name = line.split()[0] if line.split() else ""
        m = re.match(re.escape(PREFIX) + r"(\d+)-", name)
        if not m or os.path.exists("/proc/" + m.group(1)):
            continue
        log("removing %s, left by an earlier run" % name)
        kill_namespace(name)


def remove_stale_folders():
    for path in glob.glob(os.path.join(tempfile.gettempdir(), PREFIX + "*-*")):
        m = re.match(re.escape(PREFIX) + r"(\d+)-", os.path.basename(path))
        if m and not os.path.exists("/proc/" + m.group(1)):
            shutil.rmtree(path, ignore_errors=True)


def kill_namespace(name):
    pids = run("ip", "netns", "pids", name, check=False).stdout.split()
    for pid in pids:
        try:
            os.kill(int(pid), signal.SIGKILL)
        except (ProcessLookupError, ValueError):
            pass
    run("ip", "netns", "del", name, check=False)


class Network:
    def __init__(self, build_dir):
        self.build = build_dir
        self.tag = "%s%d-" % (PREFIX, os.getpid())
        self.namespaces = []
        self.processes = []
        self.clients = {}
        self.work = tempfile.mkdtemp(prefix="%s%d-" % (PREFIX, os.getpid()))

    def ns(self, short):
        return self.tag + short

    # ---- building ----

    def add_ns(self, short):
        name = self.ns(short)
        run("ip", "netns", "add", name)
        self.namespaces.append(name)
        run("ip", "link", "set", "lo", "up", ns=name)
        return name

    def link(self, a, a_if, b, b_if):
        run("ip", "link", "add", a_if, "netns", self.ns(a), "type", "veth",
            "peer", "name", b_if, "netns", self.ns(b))
        run("ip", "link", "set", a_if, "up", ns=self.ns(a))
        run("ip", "link", "set", b_if, "up", ns=self.ns(b))

    def bridge(self, short, name, ports):
        n = self.ns(short)
        run("ip", "link", "add", name, "type", "bridge", ns=n)
        run("ip", "link", "set", name, "up", ns=n)
        for port in ports:
            run("ip", "link", "set", port, "master", name, ns=n)

    def address(self, short, ifname, cidr, gateway=None):
        run("ip", "addr", "add", cidr, "dev", ifname, ns=self.ns(short))
        if gateway:
            run("ip", "route", "add", "default", "via", gateway, ns=self.ns(short))

    def build_network(self):
        for short in ("sw", "srv", "pub", "r1", "r2", "c1", "c2", "c3"):
            self.add_ns(short)
        # The public segment: one bridge, four hosts on it.
        for short, port in (("srv", "p-srv"), ("pub", "p-pub"), ("r1", "p-r1"), ("r2", "p-r2")):
            self.link("sw", port, short, "wan0" if short.startswith("r") else "eth0")
        self.bridge("sw", "br0", ["p-srv", "p-pub", "p-r1", "p-r2"])
        self.address("srv", "eth0", SRV + "/24")
        self.address("pub", "eth0", PUB + "/24")
        self.address("r1", "wan0", R1_WAN + "/24")
        self.address("r2", "wan0", R2_WAN + "/24")
        # The home networks: a LAN bridge in each router.
        self.link("r1", "l-c1", "c1", "eth0")
        self.bridge("r1", "lan0", ["l-c1"])
        self.address("r1", "lan0", "192.168.1.1/24")
        self.address("c1", "eth0", "192.168.1.10/24", gateway="192.168.1.1")
        self.link("r2", "l-c2", "c2", "eth0")
        self.link("r2", "l-c3", "c3", "eth0")
        self.bridge("r2", "lan0", ["l-c2", "l-c3"])
        self.address("r2", "lan0", "192.168.2.1/24")
        self.address("c2", "eth0", "192.168.2.10/24", gateway="192.168.2.1")
        self.address("c3", "eth0", "192.168.2.11/24", gateway="192.168.2.1")
        for router in ("r1", "r2"):
            run("sysctl", "-qw", "net.ipv4.ip_forward=1", ns=self.ns(router))
            self.router_rules(router)

    def router_rules(self, router):
        # A home router: everything from the LAN goes out masqueraded, replies
        # come back, nothing new comes in unless miniupnpd forwards it (its
        # own chains, jumped to from ours; r2 has them empty).
        rules = """
table inet qz_filter {
    chain forward {
        type filter hook forward priority 0; policy drop;
        ct state established,related accept
        iifname "lan0" accept
        jump miniupnpd
    }
    chain miniupnpd {
    }
}
table inet qz_nat {
    chain prerouting {
        type nat hook prerouting priority -100; policy accept;
        jump prerouting_miniupnpd
    }
    chain postrouting {
        type nat hook postrouting priority 100; policy accept;
        jump postrouting_miniupnpd
        oifname "wan0" masquerade
    }
    chain prerouting_miniupnpd {
    }
    chain postrouting_miniupnpd {
    }
}
"""
        path = os.path.join(self.work, router + ".nft")
        with open(path, "w") as f:
            f.write(rules)
        run("nft", "-f", path, ns=self.ns(router))

    def start_miniupnpd(self):
        conf = os.path.join(self.work, "miniupnpd.conf")
        with open(conf, "w") as f:
            f.write("""ext_ifname=wan0
listening_ip=lan0
ext_ip=%s
http_port=0
enable_natpmp=yes
enable_upnp=yes
secure_mode=yes
system_uptime=yes
uuid=8c1f3a52-6d0e-4f6b-9a43-1e5c2b7d9f10
upnp_table_name=qz_filter
upnp_nat_table_name=qz_nat
upnp_forward_chain=miniupnpd
upnp_nat_chain=prerouting_miniupnpd
upnp_nat_postrouting_chain=postrouting_miniupnpd
allow 1024-65535 192.168.1.0/24 1024-65535
deny 0-65535 0.0.0.0/0 0-65535
""" % R1_WAN)
        self.spawn("r1", "miniupnpd",
                   ["miniupnpd", "-d", "-f", conf, "-P", os.path.join(self.work, "miniupnpd.pid")])

    # ---- processes ----

    def spawn(self, short, name, argv, env=None):
        out = open(os.path.join(self.work, name + ".log"), "w")
        p = subprocess.Popen(["ip", "netns", "exec", self.ns(short)] + argv,
                             stdout=out, stderr=subprocess.STDOUT, env=env,
                             start_new_session=True)
        self.processes.append((name, p))
        return p

    def log_of(self, name):
        try:
            with open(os.path.join(self.work, name + ".log"), errors="replace") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def start_servers(self):
        exe = lambda n: os.path.join(self.build, n)
        self.spawn("srv", "qztracker", [exe("qztracker"), "--port", str(TRACKER_PORT)])
        hub_home = os.path.join(self.work, "hub")
        os.makedirs(hub_home)
        self.spawn("srv", "qzhub", [exe("qzhub"), "--home", hub_home, "--port", str(HUB_PORT),
                                    "--name", "Test Network Hub",
                                    "--tracker", "127.0.0.1:%d" % TRACKER_PORT,
                                    "--set", "public_address=%s:%d" % (SRV, HUB_PORT)])
        wait_until("the hub to listen", lambda: "listening" in self.log_of("qzhub"), 20)

    def add_client(self, short, nick, passive, files, throttle_kb=0):
        home = os.path.join(self.work, nick)
        shared = os.path.join(home, "shared")
        downloads = os.path.join(home, "downloads")
        for d in (shared, downloads, os.path.join(home, "data")):
            os.makedirs(d)
        for name, data in files.items():
            with open(os.path.join(shared, name), "wb") as f:
                f.write(data)
        settings = {
            "USERNAME": nick,
            "USERCONS": "4",
            "SAVEPATH": downloads + "/",
            "PASSCONN": "1" if passive else "0",
            "AUTOHUBT": "%s:%d" % (SRV, HUB_PORT),
            "AUTOHUBC": "0",
            "THROTTLE": "1" if throttle_kb else "0",
            "THROTNUM": str(throttle_kb or 1),
            "XTIMEOUT": "30",
            "SHARPATH": shared,
        }
        with open(os.path.join(home, "config.qzc"), "w", newline="\r\n") as f:
            for key, value in settings.items():
                f.write("%s:%s\n" % (key, value))
        with open(os.path.join(home, "data", "network.conf"), "w") as f:
            f.write("tracker=%s:%d\nhub1=%s:%d\n" % (SRV, TRACKER_PORT, SRV, HUB_PORT))
        daemon = os.path.join(self.build, "qzclientd")
        env = dict(os.environ, QT_QPA_PLATFORM="offscreen", QZ_NO_KEYRING="1")
        # These clients ask the routers of this network for forwards, as a
        # user's client does.
        env.pop("QZ_NO_PORT_MAPPING", None)
        token = subprocess.run([daemon, "--home", home, "--new-token"], capture_output=True,
                               text=True, env=env, timeout=60, check=True).stdout.strip()
        self.spawn(short, nick, [daemon, "--home", home, "--foreground",
                                 "--listen", "127.0.0.1:0"], env=env)
        client = Client(self, short, nick, home, token)
        self.clients[nick] = client
        return client

    # ---- teardown ----

    def teardown(self):
        for _, p in self.processes:
            if p.poll() is None:
                try:
                    os.killpg(p.pid, signal.SIGTERM)
                except ProcessLookupError:
                    pass
        deadline = time.monotonic() + 10
        for _, p in self.processes:
            try:
                p.wait(max(0.1, deadline - time.monotonic()))
            except subprocess.TimeoutExpired:
                os.killpg(p.pid, signal.SIGKILL)
                p.wait()
        for name in reversed(self.namespaces):
            kill_namespace(name)
        if os.environ.get("QZNET_KEEP_LOGS"):
            kept = os.path.join(tempfile.gettempdir(), "qznet-logs-%d" % os.getpid())
            os.rename(self.work, kept)
            log("logs kept in " + kept)
        else:
            shutil.rmtree(self.work, ignore_errors=True)

    def dump_logs(self):
        for name, _ in self.processes:
            text = self.log_of(name)
            print("----- %s (last 40 lines) -----" % name)
            print("\n".join(text.splitlines()[-40:]))


class Client:
    def __init__(self, net, short, nick, home, token):
        self.net, self.short, self.nick, self.home, self.token = net, short, nick, home, token
        self.port = None

    def wait_ready(self):
        m = wait_until("%s's API" % self.nick, lambda: re.search(
            r"web listening on http://[^:]+:(\d+)/", self.net.log_of(self.nick)), 30)
        self.port = int(m.group(1))

    def call(self, method, path, body=None):
        argv = ["python3", os.path.join(HERE, "api_call.py"), str(self.port), self.token,
                method, path]
        if body is not None:
            argv.append(json.dumps(body))
        out = run(*argv, ns=self.net.ns(self.short)).stdout.splitlines()
        status = int(out[0]) if out else 0
        try:
            data = json.loads(out[1]) if len(out) > 1 and out[1].strip() else {}
        except ValueError:
            data = {"raw": out[1]}
        return status, data

    def get(self, path):
        status, data = self.call("GET", path)
        if status != 200:
            raise Failure("%s: GET %s answered %d %s" % (self.nick, path, status, data))
        return data

    def connect_hub(self):
        status, data = self.call("POST", "hubs/connect", {"address": "%s:%d" % (SRV, HUB_PORT)})
        if status >= 300:
            raise Failure("%s: connect answered %d %s" % (self.nick, status, data))

    def logged_in(self):
        hub = self.get("status").get("hub", {})
        return hub.get("state") == "logged in" or hub.get("loggedIn") is True

    def shares_ready(self):
        shares = self.get("shares")
        return not shares.get("building") and shares.get("files", 0) > 0

    def search(self, query, want, seconds=30):
        """Searches until every name in want is among the results; the results."""
        status, data = self.call("POST", "search", {"query": query})
        if status != 201:
            raise Failure("%s: search answered %d %s" % (self.nick, status, data))
        sid = data["id"]

        def found():
            if not want and not self.get("status").get("search", {}).get("ready"):
                return None
            results = self.get("search/%d" % sid).get("results", [])
            names = {r.get("name") for r in results}
            return (results,) if all(w in names for w in want) else None
        what = ", ".join(want) if want else "its search to end"
        return wait_until("%s to find %s" % (self.nick, what), found, seconds)[0]

    def download(self, results, name):
        row = next(r for r in results if r.get("name") == name)
        status, data = self.call("POST", "downloads", {"result": row["result"]})
        return status, data

    def downloaded(self, name):
        """The downloaded file's path once the download list says completed."""
        d = self.progress(name)
        path = os.path.join(self.home, "downloads", name)
        return path if d and d.get("completed") and os.path.exists(path) else None

    def progress(self, name):
        for d in self.get("downloads").get("downloads", []):
            if d.get("name") == name:
                return d
        return None

    def alerts(self):
        return json.dumps(self.get("alerts").get("rows", []))


# ---- scenarios ----

def content(seed, size):
    """Bytes that differ from file to file and along a file."""
    out = bytearray()
    block = seed.encode()
    while len(out) < size:
        block = hashlib.sha256(block).digest()
        out += block
    return bytes(out[:size])


FILES = {
    "pub": {"qznet-public.bin": content("public", 20000)},
    "home1": {"qznet-home-one.bin": content("home1", 150000)},
    "home2": {"qznet-home-two.bin": content("home2", 150000),
              "qznet-long-two.bin": content("long", 800000)},
    "home3": {"qznet-home-three.bin": content("home3", 30000)},
}


def bring_up(net, with_clients=("pub", "home1", "home2", "home3"), throttle=None):
    net.build_network()
    net.start_miniupnpd()
    net.start_servers()
    placement = {"pub": ("pub", False), "home1": ("c1", False),
                 "home2": ("c2", True), "home3": ("c3", True)}
    for nick in with_clients:
        short, passive = placement[nick]
        net.add_client(short, nick, passive, FILES[nick],
                       throttle_kb=(throttle or {}).get(nick, 0))
    for c in net.clients.values():
        c.wait_ready()
        wait_until("%s's share" % c.nick, c.shares_ready, 60)
        c.connect_hub()
    for c in net.clients.values():
        wait_until("%s to log in" % c.nick, c.logged_in, 30)
    log("network up: %s logged in" % ", ".join(net.clients))


def scenario_search(net):
    """The public client finds the files of every client behind a router."""
    bring_up(net)
    t0 = time.monotonic()
    want = ["qznet-home-one.bin", "qznet-home-two.bin", "qznet-home-three.bin"]
    net.clients["pub"].search("qznet", want)
    log("FIGURE first search with every natted client's file: %.2f s after the search "
        "(%.2f s from the start)" % (time.monotonic() - t0, time.monotonic() - START))


def wait_file(client, name, expected, seconds):
    path = wait_until("%s to complete %s" % (client.nick, name),
                      lambda: client.downloaded(name), seconds)
    with open(path, "rb") as f:
        if f.read() != expected:
            raise Failure("%s: %s differs from the sharer's file" % (client.nick, name))


def scenario_push(net):
    """A download from a passive client behind a router without port
    mapping: the sharer pushes, connecting out to the downloader."""
    bring_up(net, ("pub", "home2"))
    pub = net.clients["pub"]
    t0 = time.monotonic()
    results = pub.search("qznet-home-two", ["qznet-home-two.bin"])
    status, data = pub.download(results, "qznet-home-two.bin")
    if status >= 300:
        raise Failure("queueing answered %d %s" % (status, data))
    wait_file(pub, "qznet-home-two.bin", FILES["home2"]["qznet-home-two.bin"], 60)
    # A passive sharer is never connected to at the address it answered from.
    if "Could not connect" in pub.alerts():
        raise Failure("pub tried to connect to the passive sharer: " + pub.alerts())
    log("FIGURE search and pushed download of 150,000 bytes: %.2f s (%.2f s from the start)"
        % (time.monotonic() - t0, time.monotonic() - START))


def scenario_passive_pair(net):
    """Two passive clients behind the same router cannot trade: a passive
    searcher gets no passive results, and a download that names a passive
    user (a link, a browse list's row, a queue from before the switch to
    passive mode) is refused at once with a plain message, sends no push
    and waits for no time-out."""
    bring_up(net, ("pub", "home2", "home3"))
    pub, two, three = (net.clients[n] for n in ("pub", "home2", "home3"))
    name = "qznet-home-three.bin"
    # What a link to home3's file carries: its id and home3's user number.
    row = next(r for r in pub.search("qznet-home-three", [name]) if r["name"] == name)
    number = int(re.search(r'login user=(\d+) nick="home3"', net.log_of("qzhub")).group(1))
    status, data = two.call("POST", "downloads", {
        "fileId": row["fileId"], "name": name, "size": str(row["bytes"]),
        "source": chr(number >> 8) + chr(number & 0xFF)})
    if status != 200:
        raise Failure("queueing answered %d %s" % (status, data))
    message = "Passive-to-passive transfers are not possible."
    t0 = time.monotonic()
    wait_until("the passive-to-passive message", lambda: message in two.alerts(), 10)
    log("told after %.2f s: %s" % (time.monotonic() - t0, message))
    entry = two.progress(name)
    if not entry or entry.get("status") == "Connecting":
        raise Failure("the refused download is not left waiting in the queue: %s" % entry)
    # Nothing went to home3 and both go on working: home2's own search
    # finishes (home3 is passive too, so it shows nothing of home3's).
    results = two.search("qznet", [])
    if any(r.get("name") == name for r in results):
        raise Failure("a passive searcher was shown a passive user's file")
    if "Outgoing error" in net.log_of("home3") or not three.logged_in():
        raise Failure("home3 was asked to push: " + net.log_of("home3")[-400:])


def scenario_addresses(net):
    """The hub knows each client by the address it sees: the router's
    outside address for those behind one, never a private address."""
    bring_up(net)
    hub_log = net.log_of("qzhub")
    expected = {"pub": PUB, "home1": R1_WAN, "home2": R2_WAN, "home3": R2_WAN}
    for nick, address in expected.items():
        m = re.search(r'\blogin user=\d+ nick="%s" address=(\S+)' % nick, hub_log)
        if not m:
            raise Failure("the hub logged no login of %s" % nick)
        if m.group(1) != address:
            raise Failure("the hub sees %s at %s, not %s" % (nick, m.group(1), address))
    private = re.findall(r"address=(192\.168\.\S+|10\.\S+)", hub_log)
    if private:
        raise Failure("the hub saw private addresses: %s" % private)
    log("hub sees " + ", ".join("%s at %s" % kv for kv in expected.items()))


def natpmp(net, request):
    """One NAT-PMP request to the router, from c1; the answer's bytes."""
    probe = ("import socket,sys\n"
             "s=socket.socket(socket.AF_INET,socket.SOCK_DGRAM);s.settimeout(3)\n"
             "s.sendto(bytes.fromhex(sys.argv[1]),('192.168.1.1',5351))\n"
             "print(s.recv(64).hex())\n")
    out = run("python3", "-c", probe, request.hex(), ns=net.ns("c1"), check=False).stdout
    return bytes.fromhex(out.strip()) if out.strip() else b""


def natpmp_public_address(net):
    answer = natpmp(net, bytes([0, 0]))
    if len(answer) < 12 or answer[1] != 128 or answer[2:4] != b"\0\0":
        return None
    return ".".join(str(b) for b in answer[8:12])


def reachability_state(client):
    """The client's reachability state: mapped, no-router, not-reachable,
    trying or off."""
    return client.get("status").get("reachability", {}).get("state", "")


def direct_download_from_home1(net):
    """pub's search finds home1's file and downloads it straight from the
    router's forwarded port; the seconds it took."""
    pub = net.clients["pub"]
    name = "qznet-home-one.bin"
    t0 = time.monotonic()
    results = pub.search("qznet-home-one", [name])
    if any("PASSIVE" in r.get("source", "") for r in results if r.get("name") == name):
        raise Failure("home1 answered as a passive user")
    pub.download(results, name)
    wait_file(pub, name, FILES["home1"][name], 60)
    rules = run("nft", "list", "chain", "inet", "qz_nat", "prerouting_miniupnpd",
                ns=net.ns("r1")).stdout
    if "dnat" not in rules:
        raise Failure("the download worked but the router forwards nothing:\n" + rules)
    if "Could not connect" in pub.alerts():
        raise Failure("pub could not connect to home1: " + pub.alerts())
    return time.monotonic() - t0


def scenario_mapped(net):
    """A download from a direct client behind a router that forwards its
    port: the downloader connects straight to the router's outside address."""
    bring_up(net, ("pub", "home1"))
    answer = wait_until("miniupnpd's NAT-PMP answer", lambda: natpmp_public_address(net), 15)
    if answer != R1_WAN:
        raise Failure("the router's NAT-PMP gave %r, not %s" % (answer, R1_WAN))
    home1 = net.clients["home1"]
    wait_until("home1 to report its ports mapped",
               lambda: reachability_state(home1) == "mapped", 30)
    log("FIGURE home1 reachable %.2f s from the start" % (time.monotonic() - START))
    seconds = direct_download_from_home1(net)
    log("FIGURE first direct download from behind the router: %.2f s after the search "
        "(%.2f s from the start)" % (seconds, time.monotonic() - START))


def uplink(net, router, up):
    """Cuts or restores the router's outside link. The router keeps its
    address-translation table meanwhile, as a home router does when its
    line drops; taking the interface down instead would make the kernel
    forget every translated connection."""
    if up:
        run("nft", "delete", "table", "inet", "qz_outage", ns=net.ns(router))
        return
    rules = """
table inet qz_outage {
    chain in { type filter hook prerouting priority -300; policy accept; iifname "wan0" drop; }
    chain out { type filter hook postrouting priority 300; policy accept; oifname "wan0" drop; }
}
"""
    path = os.path.join(net.work, router + "-outage.nft")
    with open(path, "w") as f:
        f.write(rules)
    run("nft", "-f", path, ns=net.ns(router))


def scenario_router_outage(net):
    """The line of the sharer's router drops in the middle of a pushed
    download and comes back: the download resumes and completes intact."""
    # 32 KB/s from the sharer: the 800,000 bytes take about 25 seconds.
    bring_up(net, ("pub", "home2"), throttle={"home2": 32})
    pub = net.clients["pub"]
    name = "qznet-long-two.bin"
    results = pub.search("qznet-long-two", [name])
    pub.download(results, name)

    def partway():
        d = pub.progress(name)
        return d if d and 15 <= d.get("progress", -1) < 60 else None
    before = wait_until("the download to get going", partway, 60)
    uplink(net, "r2", up=False)
    log("router r2's line cut at %s%%" % before.get("progress"))
    # The line stays cut until the downloader has given the connection up
    # (the transfer time-out, 30 s, checked every 4 s) and asked again.
    wait_until("the downloader to time out", lambda: "timed out" in pub.alerts(), 60)
    uplink(net, "r2", up=True)
    log("router r2's line back")
    # It goes on from the partial file: no reading after the cut falls
    # back to the start (a percent of rollback aside).
    seen = []

    def done():
        d = pub.progress(name)
        if d and 0 <= d.get("progress", -1) < 100:
            seen.append(d["progress"])
        return pub.downloaded(name)
    wait_until("pub to complete " + name, done, 120)
    if any(p < before["progress"] - 1 for p in seen):
        raise Failure("the download started over: %s%% at the cut, then %s" %
                      (before["progress"], seen))
    wait_file(pub, name, FILES["home2"][name], 5)
    log("resumed from %s%% (readings %s) and completed, byte-identical"
        % (before["progress"], sorted(set(seen))))


SCENARIOS = {
    "search": scenario_search,
    "push": scenario_push,
    "passive-pair": scenario_passive_pair,
    "addresses": scenario_addresses,
    "mapped": scenario_mapped,
    "router-outage": scenario_router_outage,
}


def preflight(build_dir):
    if os.geteuid() != 0:
        raise Skip("needs root (network namespaces)")
    for tool in ("ip", "nft", "miniupnpd"):
        if not shutil.which(tool):
            raise Skip("%s is not installed (scripts/bootstrap installs it)" % tool)
    for exe in ("qzhub", "qztracker", "qzclientd"):
        if not os.access(os.path.join(build_dir, exe), os.X_OK):
            raise Skip("%s is not built in %s" % (exe, build_dir))
    probe = "%s%d-probe" % (PREFIX, os.getpid())
    if run("ip", "netns", "add", probe, check=False).returncode != 0:
        raise Skip("network namespaces are not available here")
    try:
        veth = run("ip", "link", "add", "name", "qa", "type", "veth", "peer", "name", "qb",
                   ns=probe, check=False)
        nat = subprocess.run(
            ["ip", "netns", "exec", probe, "nft", "-f", "-"], capture_output=True, text=True,
            input="table ip t {\n chain p {\n type nat hook postrouting priority 100;\n"
                  " oifname \"qa\" masquerade\n }\n}\n")
    finally:
        run("ip", "netns", "del", probe, check=False)
    if veth.returncode != 0:
        raise Skip("veth pairs cannot be made here: " + veth.stderr.strip())
    if nat.returncode != 0:
        raise Skip("nftables cannot translate addresses here: " + nat.stderr.strip())


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("scenario", choices=sorted(SCENARIOS))
    args = parser.parse_args()
    build_dir = os.path.abspath(args.build_dir)
    try:
        preflight(build_dir)
    except Skip as e:
        print("SKIPPED: " + str(e))
        return SKIP
    remove_stale_networks()
    remove_stale_folders()
    net = Network(build_dir)
    # A termination (ctest's time-out, ^C) still tears the network down.
    for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(sig, lambda *_: (_ for _ in ()).throw(Failure("interrupted")))
    code = 0
    try:
        SCENARIOS[args.scenario](net)
        print("PASSED: " + args.scenario)
    except Skip as e:
        print("SKIPPED: " + str(e))
        code = SKIP
    except Failure as e:
        print("FAILED: " + str(e))
        net.dump_logs()
        code = 1
    finally:
        signal.signal(signal.SIGTERM, signal.SIG_IGN)
        signal.signal(signal.SIGINT, signal.SIG_IGN)
        net.teardown()
    return code


if __name__ == "__main__":
    sys.exit(main())

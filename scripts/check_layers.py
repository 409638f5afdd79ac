#!/usr/bin/env python3
"""Checks the includes of the sources against the layers of the build.

  - a layer includes only from its own layer and those below it:
      support < platform < common < diagnostics < security < settings < directory < mailstore < messaging
      < export < main
  - no layer includes the test support (testsupport/, testbed/, tools/, bench/, examples/, any tests/ folder);
    tests, tools, the testbed, the benchmarks and the examples may include what they link, which the build
    checks, but for a library's tests/ folders: the test support, tools, benchmarks and examples include
    none of them (an arrow up into a library's tests);
  - a header under platform/<room>/internal/ is included only from platform/<room>/, and never from
    a public header of the room (those are seen from outside);
  - outside the tests, what the owner types own (platform/base/ole_owners.h, platform/os/os_owners.h)
    is not closed by hand: no RegCloseKey, CloseHandle, SysFreeString or VariantClear outside the
    platform's own implementation and the exceptions listed in HAND_CLOSE_ALLOWED, each with its reason;
  - outside the tests, what the newer owner types own is not freed by hand either: no `::close(`
    (zy::UniqueFd), `->Release()` (zy::ComPtr), curl_easy_cleanup, curl_multi_cleanup,
    curl_url_cleanup, curl_slist_free_all (platform/net/curl_owners.h), freeaddrinfo
    (zy::UniqueAddrInfo), and no naked new or delete (a value, std::unique_ptr, std::make_unique),
    outside the owners' own headers and the exceptions listed in HAND_FREE_ALLOWED, each with its
    reason. A `new` handed at once to a smart pointer (`std::unique_ptr<T> p(new T)`, `.reset(new T)`),
    a placement new and an object made once for the whole process and never destroyed
    (`static auto* table = new Table;`) are not naked. The message path's folders are checked once
    they are listed in HAND_FREE_CHECKED_PATH; until then `--hand-frees` shows their count;
  - a secret is wiped with zy::SecureWipe or held in a zy::SecretBuffer: no memset or fill of a
    password, login, key or plaintext (the compiler may remove it), and no other wipe call;
  - the message path's libraries keep to their rooms (ROOMS; each library's README.md says the same):
    outside the tests, a file includes from its own room, its library's top and the rooms ROOMS lets it,
    and beyond those only the includes listed in ROOM_INCLUDES_ALLOWED, each with its reason. A
    library's top (what its rooms share, and for messaging/ the model) includes none of its rooms.

Usage: check_layers.py [--hand-frees] <source root>. Prints one line per fault and exits 1 when there
is any. With --hand-frees it prints instead the hand frees of the folders not yet checked, one line
each and a count per folder and kind, and exits 0.
"""
import functools
import os
import re
import sys

LAYERS = ["support", "platform", "common", "diagnostics", "security", "settings", "directory", "mailstore",
          "messaging", "export", "main"]
SUPPORT = ["testsupport", "testbed", "tools", "bench", "examples"]
INCLUDE = re.compile(r'^\s*#\s*include\s*["<]([^">]+)[">]')
HAND_CLOSE = re.compile(r'\b(RegCloseKey|CloseHandle|SysFreeString|VariantClear)\s*\(')
# Files that close by hand, and why. The foundation's own value classes are owners themselves, and a
# few exported calls release what their caller handed in.
HAND_CLOSE_ALLOWED = {
    "common/qevariant.h": "CQeVariant is a VARIANT: its own Clear",
    "common/qevariant.cpp": "CQeVariant is a VARIANT: its own Clear",
    "common/qevariantarray.h": "the foundation's variant arrays own their elements",
    "common/qebstrarray.cpp": "CQeBstrArray owns its strings",
    "common/qestring.h": "CQeAutoBstr owns its BSTR",
    "common/qestring.cpp": "CQeString owns its BSTR and hands it over (Detach, Attach)",
    "common/qesync.cpp": "CQeSyncObject's handle is a protected member its subclasses set",
    "common/zyregistry.cpp": "CZyRegistry owns its keys, and its Close returns the close's result",
    "directory/zyvrelid.cpp": "clears the caller's VARIANT that the exported call writes into",
    "diagnostics/logger/logmgr_grid.cpp": "frees the caller's BSTR that the exported call replaces",
    "mailstore/zymal_variant.cpp": "empties and replaces the caller's VARIANT that the layer's calls write into",
}
HAND_CLOSE_ALLOWED_FOLDERS = {}

# The kinds of hand free the newer owners replace: name, pattern, the owner to use.
HAND_FREE = [
    ("::close", re.compile(r'::close\s*\('), "zy::UniqueFd"),
    ("->Release", re.compile(r'->\s*Release\s*\(\s*\)'), "zy::ComPtr"),
    ("curl cleanup", re.compile(r'\bcurl_(?:easy|multi|url)_cleanup\s*\('),
     "zy::UniqueCurl, zy::UniqueCurlMulti or zy::UniqueCurlUrl"),
    ("curl_slist_free_all", re.compile(r'\bcurl_slist_free_all\s*\('), "zy::UniqueCurlList"),
    ("freeaddrinfo", re.compile(r'\bfreeaddrinfo\s*\('), "zy::UniqueAddrInfo"),
    ("new", re.compile(r'\bnew\b\s*(?:\(\s*std::nothrow\s*\)\s*)?(?=[A-Za-z_:])|\bnew\s*\(\s*std::nothrow\s*\)'),
     "a value, std::make_unique or std::unique_ptr"),
    ("delete", re.compile(r'\bdelete\b\s*(?:\[\s*\]\s*)?(?=[A-Za-z_(*])'), "a value or std::unique_ptr"),
]
# What a `new` may follow and not be naked: a smart pointer it is handed to at once.
SMART_POINTERS = ["unique_ptr", "shared_ptr", "ComPtr"]
OWNED_AT_ONCE = re.compile(r'(?:(?:' + "|".join(SMART_POINTERS) + r')<.*>\s*(?:\w+\s*)?[({]|(?:\.|->)reset\()\s*$')
MADE_FOR_THE_PROCESS = re.compile(r'\bstatic\b[^=;]*\*\s*(?:const\s+)?\w+\s*=\s*new\b')
# The owners' own headers free their kinds.
HAND_FREE_OWNERS = {
    "platform/os/os_owners.h": {"::close"},
    "platform/base/com_ptr.h": {"->Release"},
    "platform/net/curl_owners.h": {"curl cleanup", "curl_slist_free_all"},
    "platform/net/net_owners.h": {"freeaddrinfo"},
}
# Files (or folders, ending in "/") that free these kinds by hand: the kinds, and why. Those marked
# "not yet" are the code of other folders that closed by hand before the check counted it; they move
# onto the owners with their next change, and leave the list.
HAND_FREE_ALLOWED = {
    # The platform: what stands for the system's own calls, and the value types that own what they hold.
    "platform/net/socket.cpp": ({"::close"}, "closesocket is the platform's stand-in for the call that closes"),
    "platform/base/variant.cpp": ({"->Release"}, "VariantClear releases the object a VARIANT holds"),
    "platform/base/safearray.cpp": ({"->Release"}, "a SAFEARRAY of objects releases the ones it holds"),
    "platform/base/memstream.cpp": ({"new", "delete"},
                                    "the memory stream is handed out with one reference and ends itself on its last Release"),
    "platform/base/secret.h": ({"new", "delete"}, "SecretBuffer owns its room, wiped before it is freed"),
    "platform/os/mutex.cpp": ({"->Release"}, "a mutex's own Release (its owner gives it up), not an object reference"),
    "platform/jet/page_file.cpp": ({"::close"}, "PageFile owns its descriptor with its mapping and closes it after the unmap"),
    "platform/ado/sqlite_spool.cpp": ({"::close"}, "not yet: the spool file's descriptor, to move onto zy::UniqueFd"),
    "messaging/imap/zyjovimaptcp.c": ({"freeaddrinfo"},
                                      "C, the IMAP driver's TCP transport: its connect's address list within one call"),
    "mailstore/streams/zymal_curl_load.cpp": ({"curl cleanup", "curl_slist_free_all"},
                                              "defines the libcurl calls the owners make, passing each on to libcurl"),
    # The foundation's own owner and value classes, as the system's classes they stand for.
    "common/qeautounknown.h": ({"->Release"}, "TQeAutoUnknown is the foundation's own reference owner"),
    "common/qeansistring.cpp": ({"new", "delete"}, "CQeAnsiString owns its characters"),
    "common/qebytearray.h": ({"delete"}, "CQeByteArray owns its bytes"),
    "common/qebytearray.cpp": ({"new", "delete"}, "CQeByteArray owns its bytes"),
    "common/qestring.h": ({"delete"}, "TQeAutoArray and TQeAutoPtr are the foundation's own owners"),
    "common/qestring.cpp": ({"new", "delete"}, "CQeString's narrow copies, handed to the caller as the system's class does"),
    "common/qesync.cpp": ({"new", "delete"}, "CQeSyncObjectList owns its arrays (and, when it made it, its object list)"),
    "common/qevariantarray.h": ({"new", "delete"}, "the foundation's variant arrays own the VARIANT they made"),
    "common/zyregistry_remote.cpp": ({"new"}, "the remote registry object is handed out, and deleted by the caller"),
    # Objects a library hands out through its exports, deleted by the export that ends them.
    "security/capi.cpp": ({"new", "::close"},
                          "keys and providers are handed out as handles; not yet: the lock and sync helpers' descriptors"),
    "security/cert.cpp": ({"new", "delete"}, "certificate contexts are handed out and freed by their export"),
    "security/crypto.cpp": ({"delete"}, "keys and providers handed out are deleted by the export that ends them"),
    "security/trace.cpp": ({"new", "delete", "::close"},
                           "the trace object is handed out; not yet: the settings file's descriptor"),
    "security/util.h": ({"delete"}, "LiveSet deletes the handed-out objects it tracks"),
    "security/wyencrypt/wy_logger.cpp": ({"new"}, "the logger's sink is installed once for the process"),
    "security/wyencrypt/wy_store.cpp": ({"new", "delete"}, "the store's byte block owns its bytes"),
    "security/local_file.cpp": ({"::close"}, "not yet: the regular-file helpers' descriptors"),
    "security/riff.cpp": ({"::close"}, "the RIFF file's close reports its own error code"),
    "settings/changewatch.cpp": ({"new", "delete"}, "not yet: CChangewatch's connection manager and heartbeat members"),
    "settings/changewatch_jni.cpp": ({"new", "delete"}, "the watch is handed to Java as a handle and deleted by its close"),
    "settings/settara_thread.cpp": ({"::close"}, "not yet: the listening socket of the settings thread"),
    "directory/vrel_diagnostics.cpp": ({"new"}, "the diagnostic sink is kept to the end of the process"),
    "diagnostics/logger/logger_file.cpp": ({"::close"}, "not yet: the log file's descriptor"),
    "diagnostics/logger/logmgr_format.cpp": ({"::close"}, "not yet: a format file's descriptor"),
    "diagnostics/logger/diag_file_tidy.h": ({"::close"}, "runs in a signal handler: system calls alone"),
    # The store layer's streams: handed out with one reference, each ends itself on its last Release.
    "mailstore/streams/zymal_file_stream.cpp": ({"new", "delete"}, "the file stream and its clones end themselves on their last Release"),
    "mailstore/streams/zymal_http_stream.cpp": ({"delete"}, "the HTTP stream ends itself on its last Release"),
    "mailstore/streams/zymal_vfile_stream.cpp": ({"delete"}, "the virtual file stream ends itself on its last Release"),
    # The programs.
    "main/ui/": ({"new"}, "Qt's widgets and layouts are made with their parent, which owns and deletes them"),
    "main/ui/language_file.cpp": ({"::close"}, "not yet: the language file's descriptor"),
    "main/run/form_main.cpp": ({"::close"}, "closes a released descriptor to report the close's own error"),
    "main/run/disk_sync.cpp": ({"::close"}, "not yet: the descriptor a sync opens"),
    "main/run/field_readers.cpp": ({"::close"}, "not yet: a field file's descriptor"),
    "main/run/steps/stream_file.cpp": ({"::close"}, "not yet: the stream file's descriptors"),
    # Test support, the testbed and the benchmarks.
    "testsupport/spawn.cpp": ({"::close"}, "pipe ends closed in a forked child before exec, and handed between the two"),
    "testbed/content_server.cpp": ({"::close"}, "the pipe ends of a forked server"),
    "testbed/peer_process.cpp": ({"::close"}, "not yet: the sockets that probe a peer's port"),
    "bench/message_store_bench.cpp": ({"::close"}, "not yet: the descriptors of one timed copy"),
    "bench/": ({"new"}, "fixtures made once for the whole run of a benchmark"),
    # The message path.
    "messaging/imap/zyjovimapguard.cpp": ({"new", "delete"},
                                          "the IMAP toolkit's C code holds the response guard and frees it through zyimap_guard_free"),
    "messaging/imap/zyjovimapanswer.cpp": ({"new", "delete"},
                                           "the IMAP network driver's C code holds the answer reader and frees it through zyimap_answer_free"),
}
# The message path's folders, checked for hand frees once their code holds its handles in the owners.
MESSAGE_PATH = ["mailstore/", "messaging/", "export/"]
HAND_FREE_CHECKED_PATH = ["mailstore/", "messaging/", "export/"]
# The rooms of the message path's libraries, and the other rooms each may include besides its own and
# its library's top (a folder ending in "/", or one header). The tests include any room.
ROOMS = {
    "mailstore/": [],  # what the layer shares: its API macros, codes, configuration, log, VARIANT helpers
    "mailstore/db/": ["mailstore/streams/"],  # the store's databases and the mailbox helper; content comes as streams
    "mailstore/streams/": [],  # the stream helper, file and memory streams, HTTP streams and transfers
    "mailstore/delivery/": ["mailstore/streams/"],  # drafts, the retry queue, SMTP: drafts carry streams
    "messaging/": [],  # the model: session and factory, mailbox, folder, message, part, address, search terms
    "messaging/store/": ["messaging/drafts/", "mailstore/", "mailstore/streams/"],  # the store back end over mailstore/
    "messaging/imap/": [],  # the IMAP back end and its C shim
    "messaging/drafts/": ["mailstore/streams/"],  # draft messages, audio parts and transport, the crypt keeper
}
# Includes across the rooms beyond those, and why: the including file (or room), the included header (or room).
ROOM_INCLUDES_ALLOWED = {
    ("mailstore/zymal_load.cpp", "mailstore/db/"):
        "the library's load sets up the query table and attribute handlers every helper shares",
    ("mailstore/streams/zymal_file_stream.cpp", "mailstore/db/zymal_disk.h"):
        "a file stream checks the disk threshold, a parameter of the store's database",
    ("mailstore/streams/zymal_http_stream.cpp", "mailstore/db/zymal_disk.h"):
        "an HTTP stream spilled to disk checks the disk threshold, a parameter of the store's database",
    ("mailstore/db/zymal_mailbox_drafts.cpp", "mailstore/delivery/"):
        "the mailbox helper makes drafts of the delivery helper from stored messages",
    ("mailstore/delivery/", "mailstore/db/zymal_headers.h"):
        "the draft composer and the retry queue parse addresses as the stored headers' reader does",
    ("mailstore/delivery/zymal_draft_extractors.h", "mailstore/db/zymal_extractor.h"):
        "a message embedded in a stored one is rebuilt into a draft",
    ("messaging/zyjovaddress.cpp", "mailstore/zymal_address_list.h"):
        "an address text is read by the one reader of address lists the store layer reads with",
    ("messaging/zyjovsession.h", "messaging/drafts/zyjovdraftmessage.h"): "a session hands out the drafts it makes",
    ("messaging/zyjovmessage.cpp", "messaging/drafts/zyjovcryptkeeper.h"):
        "encoded header words are read with the crypt keeper's Base64 decoder",
    ("messaging/zyjovsession.cpp", "messaging/store/zyjovkelpmailbox.h"):
        "the session opens the mailbox of the back end its account names",
    ("messaging/zyjovsession.cpp", "messaging/imap/zyjovimapmailbox.h"):
        "the session opens the mailbox of the back end its account names",
    ("messaging/zyjovsessiondraft.cpp", "messaging/store/zyjovkelpdraftmessage.h"):
        "a session's drafts are the store back end's",
    ("messaging/store/", "mailstore/delivery/zymal_delivery.h"): "the store back end's drafts go out through the delivery helper",
    ("messaging/drafts/zyjovdraftmessage.cpp", "mailstore/zymal_address_list.h"):
        "a recipient is one address as the one reader of address lists reads it",
    ("messaging/drafts/zyjovdraftmessage.cpp", "mailstore/delivery/zymal_delivery.h"):
        "a draft refuses a recipient when it is added that the delivery helper would refuse when it is sent",
}
SECRET_WIPE = re.compile(r'\b(memset|fill|fill_n|bzero)\s*\([^;]*(pass|pwd|secret|login|credential|plain)', re.I)
OTHER_WIPE = re.compile(r'\b(OPENSSL_cleanse|explicit_bzero|memset_s)\s*\(')
SOURCE = (".h", ".hpp", ".cpp", ".cc", ".c", ".inc")


def sources(root):
    for top in LAYERS + SUPPORT:
        for folder, dirs, files in os.walk(os.path.join(root, top)):
            dirs[:] = sorted(d for d in dirs if not d.startswith("."))
            for name in sorted(files):
                if name.endswith(SOURCE):
                    path = os.path.join(folder, name)
                    yield os.path.relpath(path, root).replace(os.sep, "/")


def faults_of(rel, included):
    parts = rel.split("/")
    inc = included.split("/")
    top, target = parts[0], inc[0]
    is_test = "tests" in parts[:-1]
    faults = []
    if top in LAYERS and not is_test:
        if target in LAYERS and LAYERS.index(target) > LAYERS.index(top):
            faults.append(f"{top} is below {target}")
        if target in SUPPORT or "tests" in inc[:-1]:
            faults.append("a library includes test support")
    # A library's tests use the test support, never the other way round: what a tool and a test share
    # lives in the test support, or the tool lives with the library's tests.
    if top in SUPPORT and not is_test and target in LAYERS and "tests" in inc[:-1]:
        faults.append("the test support includes a library's tests")
    if target == "platform" and len(inc) > 3 and inc[2] == "internal":
        room = inc[1]
        if parts[:2] != ["platform", room]:
            faults.append(f"internal to platform/{room}")
        elif len(parts) == 3 and rel.endswith(".h"):
            faults.append(f"a public header of platform/{room} includes an internal one")
    return faults


def room_of(rel):
    """The room of ROOMS a file or header is in, or None (outside the message path, or a test)."""
    if "tests" in rel.split("/")[:-1]:
        return None
    folder = rel.rsplit("/", 1)[0] + "/"
    return folder if folder in ROOMS else None


def room_faults(rel, included, used):
    """An include of another room that neither ROOMS nor ROOM_INCLUDES_ALLOWED lets the file make. A room
    names its own files only (the entry "mailstore/" is the library's top, not its rooms)."""
    own, target = room_of(rel), room_of(included)
    if own is None or target is None or target == own:
        return []
    if target == own.split("/")[0] + "/":
        return []  # a room includes its library's top
    if any(target == allowed or included == allowed for allowed in ROOMS[own]):
        return []
    for source, header in ROOM_INCLUDES_ALLOWED:
        if (own == source or rel == source) and (target == header or included == header):
            used.add((source, header))
            return []
    return [f"{own} does not include {target}"]


# A comment, a raw string, a string or a character literal (a quote after a digit separates digits).
NOT_CODE = re.compile(r'//[^\n]*|/\*.*?(?:\*/|\Z)'
                      r'|(?<![\w])(?:u8|u|U|L)?R"([^(\s]*)\(.*?\)\1"'
                      r'|"(?:[^"\\\n]|\\.)*"?|(?<![\w\'])\'(?:[^\'\\\n]|\\.)*\'?', re.S)


def code_lines(text):
    """The file's lines with comments and the insides of string and character literals blanked out, line
    for line (a block comment over several lines, a "/*" inside a string and a raw string included)."""
    def blank(m):
        t = m.group(0)
        if t.startswith("/"):
            return re.sub(r'[^\n]', ' ', t)
        q = t.index('"') if '"' in t[:4] and not t.startswith("'") else 0
        return t[:q + 1] + re.sub(r'[^\n]', ' ', t[q + 1:-1]) + t[-1:]
    return NOT_CODE.sub(blank, text).split("\n")


@functools.lru_cache(maxsize=None)
def excuses_of(rel):
    """The kinds a file may free by hand, each with the list entry that allows it."""
    excuses = {}
    for kind in HAND_FREE_OWNERS.get(rel, set()):
        excuses[kind] = rel
    for where, (kinds, _) in HAND_FREE_ALLOWED.items():
        if rel == where or (where.endswith("/") and rel.startswith(where)):
            for kind in kinds:
                excuses.setdefault(kind, where)
    return excuses


def hand_frees(rel, code, used=None):
    """The kinds of hand free on a line of code (comments and strings taken out) outside the owners and
    the listed exceptions; those the lists excuse are noted in `used` as (entry, kind)."""
    found = []
    excuses = excuses_of(rel)
    for kind, pattern, owner in HAND_FREE:
        for m in pattern.finditer(code):
            before = code[:m.start()]
            if kind == "new" and (re.search(r'\boperator\s*$', before) or OWNED_AT_ONCE.search(before) or
                                  MADE_FOR_THE_PROCESS.search(code)):
                continue
            if kind == "delete" and re.search(r'(=|\boperator)\s*$', before):
                continue
            if kind in excuses:
                if used is not None:
                    used.add((excuses[kind], kind))
                continue
            found.append((kind, owner))
    return found


@functools.lru_cache(maxsize=None)
def hand_free_checked(rel):
    return not any(rel.startswith(f) for f in MESSAGE_PATH) or any(rel.startswith(f) for f in HAND_FREE_CHECKED_PATH)


def ownership_faults(rel, code, used):
    parts = rel.split("/")
    if "tests" in parts[:-1]:
        return []
    faults = []
    if hand_free_checked(rel):
        for kind, owner in hand_frees(rel, code, used):
            faults.append(f"{kind} by hand: hold it in {owner}")
    allowed = rel in HAND_CLOSE_ALLOWED or any(rel.startswith(f) for f in HAND_CLOSE_ALLOWED_FOLDERS)
    if parts[0] != "platform" and not allowed:
        for m in HAND_CLOSE.finditer(code):
            faults.append(f"{m.group(1)} by hand: hold it in its owner type")
    if SECRET_WIPE.search(code):
        faults.append("a secret wiped with memset or fill: use zy::SecureWipe or zy::SecretBuffer")
    if OTHER_WIPE.search(code) and rel != "platform/base/secret.cpp":
        faults.append("a wipe of its own: use zy::SecureWipe")
    return faults


def report_hand_frees(root):
    """The hand frees of the folders not yet checked, and their count per folder and kind."""
    counts = {}
    for rel in sources(root):
        if hand_free_checked(rel) or "tests" in rel.split("/")[:-1]:
            continue
        with open(os.path.join(root, rel), encoding="utf-8", errors="replace") as f:
            for number, code in enumerate(code_lines(f.read()), 1):
                for kind, owner in hand_frees(rel, code):
                    print(f"{rel}:{number}: {kind} by hand: hold it in {owner}")
                    key = (rel.split("/")[0], kind)
                    counts[key] = counts.get(key, 0) + 1
    for (folder, kind), n in sorted(counts.items()):
        print(f"{folder}/: {n} {kind}")
    return 0


def main():
    args = sys.argv[1:]
    if args and args[0] == "--hand-frees":
        return report_hand_frees(args[1] if len(args) > 1 else ".")
    root = args[0] if args else "."
    count = owned = 0
    used = set()
    used_rooms = set()
    for rel in sources(root):
        with open(os.path.join(root, rel), encoding="utf-8", errors="replace") as f:
            text = f.read()
        for number, (line, code) in enumerate(zip(text.split("\n"), code_lines(text)), 1):
            for fault in ownership_faults(rel, code, used):
                print(f"{rel}:{number}: {fault}")
                owned += 1
            m = INCLUDE.match(line)
            if not m:
                continue
            for fault in faults_of(rel, m.group(1)) + room_faults(rel, m.group(1), used_rooms):
                print(f"{rel}:{number}: includes {m.group(1)}: {fault}")
                count += 1
    for rel in sorted(set(HAND_CLOSE_ALLOWED) | set(HAND_FREE_ALLOWED) | set(HAND_FREE_OWNERS)):
        if not os.path.exists(os.path.join(root, rel)):
            print(f"{rel}: listed as an exception but gone: take it off the list")
            owned += 1
    listed = [(where, kind) for where, kinds in HAND_FREE_OWNERS.items() for kind in kinds]
    listed += [(where, kind) for where, (kinds, _) in HAND_FREE_ALLOWED.items() for kind in kinds]
    for where, kind in sorted(listed):
        if (where, kind) not in used and os.path.exists(os.path.join(root, where)):
            print(f"{where}: listed for {kind} by hand but has none: take it off the list")
            owned += 1
    for source, header in sorted(ROOM_INCLUDES_ALLOWED):
        if (source, header) not in used_rooms:
            print(f"{source}: allowed to include {header} but does not: take it off the list")
            count += 1
    if count:
        print(f"{count} include(s) across the layers or rooms")
    if owned:
        print(f"{owned} fault(s) of ownership or wiping")
    if count or owned:
        return 1
    print("layers kept, resources owned")
    return 0


if __name__ == "__main__":
    sys.exit(main())

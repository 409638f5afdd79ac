#!/usr/bin/env python3
"""Turns the layer's data (data/*.tsv: record classes, attributes, statements, Find members) into
C++: the public header of the record classes and the query interface, and their tables and thin
wrappers. Usage: gen_vrel.py DATA_DIR OUT_HEADER OUT_SOURCE"""
import re
import sys

data, out_h, out_cpp = sys.argv[1:4]


def rows(name):
    with open(f"{data}/{name}", encoding="utf-8") as f:
        return [l.rstrip("\n").split("\t") for l in f if l.strip() and not l.startswith("#")]


KIND = {"string": "kString", "object id": "kId", "bool": "kBool", "long": "kLong", "short": "kShort", "date": "kDate"}
FAMILY = {"string": "STR", "object id": "ID", "bool": "BOOL", "long": "LONG", "short": "LONG", "date": "DATE"}
FAMILIES = ["STR", "ID", "BOOL", "LONG", "DATE"]
CTYPE = {"STR": ("const std::u16string&", "const std::u16string&"), "ID": ("const CZyVrelID&", "const CZyVrelID&"),
         "BOOL": ("bool", "bool"), "LONG": ("int32_t", "int32_t"), "DATE": ("double", "double")}
GETTER = {"STR": "String", "ID": "Id", "BOOL": "Bool", "LONG": "Long", "DATE": "Date"}


def upper(col):
    s = re.sub(r"([a-z0-9])([A-Z])", r"\1_\2", col)
    s = re.sub(r"([A-Z]+)([A-Z][a-z])", r"\1_\2", s)
    return re.sub(r"_+", "_", s).upper()


classes = rows("classes.tsv")
attrs = rows("attributes.tsv")
by_class = {c[0]: [a for a in attrs if a[0] == c[0]] for c in classes}
extra_enums = rows("enums.tsv")
constants = rows("constants.tsv")
words = {(r[0], r[1]): r[2] for r in rows("words.tsv")}
MEMBER_OF = {"STR": "String", "ID": "Id", "BOOL": "Bool", "LONG": "Long", "DATE": "Date"}


def own_words(cls, verb):
    """Per family, the class's own "<member>: <words>" of its invalid-attribute line, or nullptr."""
    out = []
    for f in FAMILIES:
        member = f"{verb}{MEMBER_OF[f]}Attribute"
        out.append(c16(f"{member}: {words[(cls, member)]}") if (cls, member) in words else "nullptr")
    return "{" + ", ".join(out) + "}"

setter_lines = {(r[0], r[1]): r[2] for r in rows("setter_lines.tsv")}
# What a class's constructors set beyond the kinds' defaults (no change flag): a new personal group
# is a voice-mail list.
CONSTRUCTED = {"CZyVrelPersonalGroup": '\n  rec_.BoolField(rec_.IndexOf(u"IsVoiceMailList")) = 1;'}
SETTER_VALUE = {"STR": "value.c_str()", "ID": "ZyVrelIDAccess::Text(value).c_str()", "BOOL": 'value ? u"True" : u"False"',
                "LONG": "value", "DATE": "value"}
writes = rows("writes.tsv")
write_lines = {(r[0], r[1], r[2]): (r[3], r[4] if len(r) > 4 else "-") for r in rows("write_lines.tsv")}
WRITE_OPS = {"Create": "kCreate", "Update": "kUpdate", "Delete": "kDelete", "Validate": "kValidate"}
DEFAULT_LINES = {
    ("Create", "refused"): "{c}::Create: {c} record already created. Object Id: %s",
    ("Update", "refused"): "{c}::Update: Cannot update deleted/uninitialized {c} data. Object Id: %s",
    ("Delete", "refused"): "{c}::Delete: Cannot delete deleted/uninitialized {c} data. Object Id: %s",
    ("Validate", "refused"): "{c}::Validate: Cannot validate deleted/uninitialized {c} data. Object Id: %s",
    ("Create", "missing"): "{c}::Create: Required parameter(s) are not set. Cannot create {c} data",
    ("Validate", "missing"): "{c}::Validate: Required parameter(s) are not changed. Cannot validate {c} data",
    ("Update", "unchanged"): "{c}::Update: No changes in {c} to perform the update, Object Id: %s",
}


def write_plans(cls, al, short):
    """The WritePlan tables of one class and the names of its write members."""
    out, members = [], []

    def attr_name(a):
        return a[1] if a[1] != "-" and a[6] == "row" else a[5].split('"')[0].strip().lstrip("@")

    names = [attr_name(a) for a in al]

    def index(name):
        if name not in names:
            raise SystemExit(f"writes.tsv: {cls} has no attribute {name}")
        return names.index(name)

    def lst(text, star=False):
        if text in ("-", ""):
            return []
        result = []
        for n in [x.strip() for x in text.split(",")]:
            if n == "*" and star:
                # By kind (texts, bools, numbers, dates, ids), each in table order.
                order = {"string": 0, "bool": 1, "short": 2, "long": 2, "date": 3, "object id": 4}
                found = [i for i, a in enumerate(al)
                         if a[4] != "-" and a[5].split('"')[0].strip() not in ("", "-") and a[6] == "row"]
                result += sorted(found, key=lambda i: (order[al[i][2]], i))
            else:
                result.append(index(n))
        return result

    for w in writes:
        if w[0] != cls:
            continue
        _, op, proc, key, always, changed, required, idout, audit = w[:9]
        counted = lst(w[9]) if len(w) > 9 and w[9] != "-" else None
        keyi = index(key) if key != "-" else -1
        a_always = lst(always)
        a_changed = [i for i in lst(changed, True) if i not in a_always]
        a_required = lst(required)
        for i in a_always + a_changed:
            if al[i][5].split('"')[0].strip() in ("", "-"):
                raise SystemExit(f"writes.tsv: {cls}.{names[i]} has no parameter")
        lines, shown = {}, {}
        for case in ("refused", "missing", "unchanged"):
            text, attr = write_lines.get((cls, op, case), (DEFAULT_LINES.get((op, case), ""), "-"))
            lines[case] = text.replace("{c}", cls)
            shown[case] = index(attr) if attr != "-" else keyi
        tag = f"k{short}{op}"
        arr = lambda v: "{" + ", ".join(str(x) for x in v + [-1]) + "}"
        out.append(f"static const int16_t {tag}Always[] = {arr(a_always)};")
        out.append(f"static const int16_t {tag}Changed[] = {arr(a_changed)};")
        out.append(f"static const int16_t {tag}Required[] = {arr(a_required)};")
        if counted is not None:
            out.append(f"static const int16_t {tag}Counted[] = {arr(counted)};")
        out.append(f"static const WritePlan {tag}Plan = {{WriteOp::{WRITE_OPS[op]}, {c16(proc)}, {keyi}, {tag}Always, "
                   f"{tag}Changed, {tag}Required, {c16(idout) if idout != '-' else 'nullptr'}, "
                   f"{'true' if audit == 'yes' else 'false'}, {c16(lines['refused'])}, {shown['refused']}, "
                   f"{c16(lines['missing'])}, {shown['missing']}, {c16(lines['unchanged'])}, {shown['unchanged']}, "
                   f"{c16(cls + '::' + op)}, {tag + 'Counted' if counted is not None else 'nullptr'}}};")
        members.append((op, proc == "-", counted is not None))
    return out, members


def ids(text):
    return [int(x) for x in re.findall(r"\d+", text)] if text != "-" else []


def mode(cls):
    sets = [i for a in by_class[cls] for i in ids(a[4])]
    if any(i >= 500 for i in sets):
        return "kTracked"
    return "kAssign" if sets else "kNone"


def c16(s):
    return 'u"' + s.replace("\\", "\\\\").replace('"', '\\"') + '"'


def stmt16(s):  # the data writes a tab as \t
    return 'u"' + s.replace('"', '\\"') + '"'


h = ["// Generated by directory/gen_vrel.py from directory/data/*.tsv. Do not edit.", "#pragma once", "",
     "#include <string>", "#include <vector>", "", '#include "directory/vrel_api.h"',
     '#include "directory/vrel_record.h"', '#include "directory/zyvrelid.h"', "",
     "class CZyVrelUser;", "", "namespace OrvaneDirDb {", "enum eObjectType : int32_t {OBJECT_TYPE_DISTRIBUTION_LIST = 2, OBJECT_TYPE_SUBSCRIBER = 21, OBJECT_TYPE_PERSONAL_GROUP = 100};", "enum eCredentialType : int32_t {};", "enum eResourceType : int32_t {};",
     "}  // namespace OrvaneDirDb", ""]
cpp = ["// Generated by directory/gen_vrel.py from directory/data/*.tsv. Do not edit.",
       '#include "directory/vrel_records.h"', "", '#include "diagnostics/result_codes_named.h"',
       '#include "directory/vrel_dataaccess_impl.h"', '#include "directory/vrel_settara.h"',
       '#include "directory/vrel_write.h"', "", "using namespace zy::vrel;", ""]

for c in classes:
    cls, prefix, view, source, key = c[:5]
    has_init = "true" if len(c) > 5 and c[5] == "init" else "false"
    al = by_class[cls]
    m = mode(cls)
    mod_prefix = (lambda fam: f"MOD_{prefix}_{fam}") if cls == "CZyVrelContact" else (lambda fam: f"{prefix}_MOD_{fam}")
    slots = {"STR": 0, "ID": 0, "BOOL": 0, "NUM": 0, "DATE": 0}
    table = []
    keyidx = []
    read_enums = {f: [] for f in FAMILIES}
    mod_enums = {f: [] for f in FAMILIES}
    for i, a in enumerate(al):
        _, col, kind, get, sets, param, inrow = a[:7]
        secret = len(a) > 7 and a[7] == "secret"
        fam = FAMILY[kind]
        store = "NUM" if fam == "LONG" else fam
        slot = slots[store]
        slots[store] += 1
        getid = int(get) if get != "-" else -1
        setids = ids(sets)
        name = upper(col) if col != "-" else "UNUSED"
        if getid != -1:
            read_enums[fam].append((f"{prefix}_{fam}_{name}", getid))
        if m == "kTracked":
            for n, sid in enumerate(setids):
                mod_enums[fam].append((f"{mod_prefix(fam)}_{name}" + ("" if n == 0 else f"_{n + 1}"), sid))
        p = param.split('"')[0].strip()
        table.append("  {%s, Kind::%s, %d, %d, %d, %s, %s, %d}," % (
            c16(col) if inrow == "row" else "nullptr", KIND[kind], getid, setids[0] if setids else -1,
            setids[1] if len(setids) > 1 else -1, c16(p) if p and p != "-" else "nullptr",
            "false" if secret else "true", slot))
    for k in key.split("+"):
        keyidx.append([a[1] for a in al].index(k))
    keyidx += [-1] * (2 - len(keyidx))
    short = cls[len("CZyVrel"):]
    cpp.append(f"static const AttributeDef k{short}Attributes[] = {{")
    cpp += table
    cpp.append("};")
    src16 = c16(".\\" + source)
    cpp.append(f'static const ClassDef k{short}Class = {{u"{cls}", {src16}, k{short}Attributes, {len(al)}, '
               f'{slots["STR"]}, {slots["ID"]}, {slots["BOOL"]}, {slots["NUM"]}, {slots["DATE"]}, {keyidx[0]}, {keyidx[1]}, '
               f'SetterMode::{m}, {has_init}, {own_words(cls, "Get")}, {own_words(cls, "Set")}}};')
    plans, ops = write_plans(cls, al, short)
    cpp += plans
    # The families the class has: a getter for each read family, a setter for each.
    fams = [f for f in FAMILIES if read_enums[f] or mod_enums[f]]
    h.append(f"class ZY_VREL_API {cls} {{")
    h.append(" public:")
    for f in fams:
        h.append(f"  enum {prefix}_{f}_PROP : int32_t {{" + ", ".join(f"{n} = {v}" for n, v in read_enums[f]) + "};")
        if m != "kAssign":
            h.append(f"  enum {mod_prefix(f)}_PROP : int32_t {{" + ", ".join(f"{n} = {v}" for n, v in mod_enums[f]) + "};")
    for owner, enum, values in extra_enums:
        if owner == cls:
            h.append(f"  enum {enum} : int32_t {{{values}}};")
    for owner, name, value in constants:
        if owner == cls:
            h.append(f"  static const std::u16string {name};")
            cpp.append(f"const std::u16string {cls}::{name} = {c16(value)};")
    h += [f"  {cls}();", f"  {cls}(const {cls}& other);", f"  {cls}& operator=(const {cls}& other);",
          f"  virtual ~{cls}();"]
    for f in fams:
        ret = CTYPE[f][0] if f in ("STR", "ID") else CTYPE[f][0]
        g = GETTER[f]
        setenum = f"{prefix}_{f}_PROP" if m == "kAssign" else f"{mod_prefix(f)}_PROP"
        h.append(f"  {ret} Get{g}Attribute(const {prefix}_{f}_PROP& id) const;")
        h.append(f"  void Set{g}Attribute(const {setenum}& id, {CTYPE[f][1]} value);")
        cpp.append(f"{ret} {cls}::Get{g}Attribute(const {prefix}_{f}_PROP& id) const {{\n"
                   f'  Trace trace(kFlagTrace, this, u"{cls}::Get{g}Attribute");\n'
                   f"  return rec_.Get{g}(static_cast<int32_t>(id), this);\n}}")
        line = setter_lines.get((cls, f))
        line = (f"  WriteTrace(kFlagProcTrace, {c16(line)}, static_cast<int32_t>(id), {SETTER_VALUE[f]});\n"
                if line else "")
        cpp.append(f"void {cls}::Set{g}Attribute(const {setenum}& id, {CTYPE[f][1]} value) {{\n"
                   f'  Trace trace(kFlagTrace, this, u"{cls}::Set{g}Attribute");\n'
                   f"{line}  rec_.Set{g}(static_cast<int32_t>(id), value, this);\n}}")
    h += ["  // Inside the layer.", "  void init();", "  void init(ZyRecordsetPtr& rs);", f"  void init(const {cls}& other);",
          f"  HRESULT FindMatchingData(const std::u16string& statement, std::vector<{cls}>& records, VARIANT& key1,",
          "                           VARIANT& key2, VARIANT& key3, int32_t limit = -1);",
          "  bool CheckAttributeChanges();", "  void ResetAttributeChanges();"]
    if ops:
        for op, by_hand, _ in ops:
            h.append(f"  HRESULT {op}();")
            if by_hand:
                # A write that a table cannot say: hand-written beside the engine, given its row's plan.
                cpp.append(f"namespace zy::vrel {{\nHRESULT {short}{op}(Record& record, const WritePlan& plan, const void* self);\n}}")
                cpp.append(f"HRESULT {cls}::{op}() {{ return zy::vrel::{short}{op}(rec_, k{short}{op}Plan, this); }}")
            else:
                cpp.append(f"HRESULT {cls}::{op}() {{ return rec_.Write(k{short}{op}Plan, this); }}")
        # The parameters of its update (or of its one write).
        main = "Update" if "Update" in [o for o, _, _ in ops] else ops[0][0]
        h.append("  void AddParameters(CZyDbHelper& db);")
        cpp.append(f"void {cls}::AddParameters(CZyDbHelper& db) {{\n"
                   f'  Trace trace(kFlagTrace, this, u"{cls}::AddParameters");\n'
                   f"  rec_.Bind(k{short}{main}Plan, db);\n}}")
    if cls == "CZyVrelSubscriber":
        # A subscriber made from a user record: the columns of the same name.
        h += ["  explicit CZyVrelSubscriber(const CZyVrelUser& user);", "  CZyVrelSubscriber& operator=(const CZyVrelUser& user);",
              "  void init(const CZyVrelUser& user);",
              "  // Checks a credential of this subscriber (vrel_subscriber_auth.cpp); only the PIN (4).",
              "  HRESULT Authenticate(const std::u16string& credentials, OrvaneDirDb::eCredentialType type,",
              "                       const std::u16string& remoteClientAddress, int32_t* result);"]
        cpp.append(f"""{cls}::{cls}(const CZyVrelUser& user) : rec_(k{short}Class) {{
  Trace trace(kFlagTrace, this, u"CZyVrelSubscriber constructor using CZyVrelUser object");
  init(user);
}}
{cls}& {cls}::operator=(const CZyVrelUser& user) {{
  Trace trace(kFlagTrace, this, u"CZyVrelSubscriber assignment operator with CZyVrelUser RHS");
  init(user);
  return *this;
}}
void {cls}::init(const CZyVrelUser& user) {{
  Trace trace(kFlagTrace, this, u"CZyVrelSubscriber::init(CZyVrelUser)");
  if (!user.IsInitialized()) return;
  rec_.CopyColumns(user.VrelRecord(), this);
}}""")
    if cls == "CZyVrelUser":
        h.append("  bool IsInitialized() const;")
        cpp.append(f'bool {cls}::IsInitialized() const {{\n  Trace trace(kFlagTrace, this, u"{cls}::IsInitialized");\n'
                   "  return rec_.KeyIsSet();\n}")
    h += ["  zy::vrel::Record& VrelRecord() { return rec_; }",
          "  const zy::vrel::Record& VrelRecord() const { return rec_; }",
          "  static const zy::vrel::ClassDef& VrelClass();", "", " private:", "  zy::vrel::Record rec_;", "};", ""]
    counted_plan = next((o for o, _, c in ops if c and o in ("Update", "Create")), None)
    changes = f"CountedChange(rec_, k{short}{counted_plan}Plan)" if counted_plan else "rec_.AnyChanged()"
    start = CONSTRUCTED.get(cls, "")
    cpp.append(f"""const ClassDef& {cls}::VrelClass() {{ return k{short}Class; }}
{cls}::{cls}() : rec_(k{short}Class) {{
  Trace trace(kFlagTrace, this, u"{cls} default constructor");{start}
}}
{cls}::{cls}(const {cls}& other) : rec_(k{short}Class) {{
  Trace trace(kFlagTrace, this, u"{cls} copy constructor");{start}
  *this = other;
}}
{cls}& {cls}::operator=(const {cls}& other) {{
  Trace trace(kFlagTrace, this, u"{cls} assignment operator");
  init(other);
  return *this;
}}
{cls}::~{cls}() {{ Trace trace(kFlagTrace, this, u"{cls} destructor"); }}
void {cls}::init() {{
  Trace trace(kFlagTrace, this, u"{cls}::init()");
  rec_.Reset();
}}
void {cls}::init(ZyRecordsetPtr& rs) {{ rec_.Read(rs, this); }}
void {cls}::init(const {cls}& other) {{ rec_.CopyFrom(other.rec_, this); }}
HRESULT {cls}::FindMatchingData(const std::u16string& statement, std::vector<{cls}>& records, VARIANT& key1,
                                VARIANT& key2, VARIANT& key3, int32_t limit) {{
  Trace trace(kFlagTrace, this, u"{cls}::FindMatchingData");
  return FindRecords(k{short}Class, statement, key1, key2, key3, limit, records);
}}
bool {cls}::CheckAttributeChanges() {{
  Trace trace(kFlagTrace, this, u"{cls}::CheckAttributeChanges");
  return {changes};
}}
void {cls}::ResetAttributeChanges() {{
  Trace trace(kFlagTrace, this, u"{cls}::ResetAttributeChanges");
  rec_.ResetChanges();
}}
""")

# Statement tables.
stmts = rows("statements.tsv")
tables = {"S": [], "U": [], "": []}
for slot, text in stmts:
    t = slot[0] if slot[0] in "SU" else ""
    tables[t].append(text)
names = {"S": "kSubscriberStatements", "U": "kUserStatements", "": "kMainStatements"}
for t, lst in tables.items():
    cpp.append(f"const std::u16string {names[t]}[] = {{")
    cpp += [f"  {stmt16(s)}," for s in lst]
    cpp.append("};")
cpp.append("""namespace zy::vrel {
const std::u16string* StatementTable(char which, size_t* count) {
  switch (which) {
    case 'S': *count = std::size(kSubscriberStatements); return kSubscriberStatements;
    case 'U': *count = std::size(kUserStatements); return kUserStatements;
    default: *count = std::size(kMainStatements); return kMainStatements;
  }
}
}  // namespace zy::vrel
""")


def stmt_ref(slot):
    if slot[0] == "S":
        return f"kSubscriberStatements[{slot[1:]}]"
    if slot[0] == "U":
        return f"kUserStatements[{slot[1:]}]"
    return f"kMainStatements[{slot}]"


choosers = {r[0]: r[1:] for r in rows("choosers.tsv")}
messages = {r[0]: r[1] for r in rows("messages.tsv")}
CHOOSER_VALUES = [[1, 21], [2], [3], [9], [22], [100], [102]]
NONCONST_TEXT = {"FindSmtpAddressByAlias", "FindSmtpAddressBySmtpAddress"}

# The configuration values: enumerations of ids and the id-to-setting table.
settings = rows("settings.tsv")
SET_ENUMS = [("CFG_STR_PROP", 1, 99), ("CFG_ID_PROP", 101, 199), ("CFG_BOOL_PROP", 201, 299), ("CFG_LONG_PROP", 301, 399),
             ("CFG_DATE_PROP", 401, 499), ("CFG_MOD_STR_PROP", 501, 599), ("CFG_MOD_LONG_PROP", 801, 899)]
h.append("class ZY_VREL_API CZyVrelSettara {")
h.append(" public:")
for enum, lo, hi in SET_ENUMS:
    fam = enum[4:-5]
    names = []
    for sid, kind, full in settings:
        if lo <= int(sid) <= hi:
            names.append(f"CFG_{fam}_{upper(full.split('.')[-1])} = {sid}")
    h.append(f"  enum {enum} : int32_t {{" + ", ".join(names) + "};")
h += ["  CZyVrelSettara();", "  virtual ~CZyVrelSettara();",
      "  bool GetBoolAttribute(const CFG_BOOL_PROP& id);",
      "  int32_t GetLongAttribute(const CFG_LONG_PROP& id);",
      "  double GetDateAttribute(const CFG_DATE_PROP& id);",
      "  void GetStringAttribute(const CFG_STR_PROP& id, std::u16string& value);",
      "  void GetIdAttribute(const CFG_ID_PROP& id, CZyVrelID& value);",
      "  void SetLongAttribute(const CFG_MOD_LONG_PROP& id, int32_t value);",
      "  void SetStringAttribute(const CFG_MOD_STR_PROP& id, const std::u16string& value);", "};", ""]
cpp.append("namespace zy::vrel {")
cpp.append("const SettingDef kSettings[] = {")
cpp += [f"  {{{sid}, {c16(full)}}}," for sid, kind, full in settings]
cpp.append("};")
cpp.append("const size_t kSettingCount = std::size(kSettings);")
cpp.append("}  // namespace zy::vrel")

da = ["class ZY_VREL_API CZyVrelDataAccess {", " public:", "  virtual ~CZyVrelDataAccess();",
      "  static HRESULT GetInstance(CZyVrelDataAccess** instance);"]
skipped = []
for member, cls, slot, keys, *notes in rows("finds.tsv"):
    note = notes[0] if notes else ""
    if cls == "-" or "special operation" in note or slot == "-":
        skipped.append(member)
        continue
    klist = [] if keys in ("-", "") else [k.strip() for k in keys.split(",")]
    params, vars_ = [], []
    chooser = member in choosers
    if member == "FindSmtpAddressByOwnerObjectId":
        klist = ["id"]
    if member == "FindTransferOptionByCHObjectIdAndXferOptionType":
        params = ["const CZyVrelID& key1", "const CZyVrelTransferOption::XROP_TYPE& optionType"]
        vars_ = ["IdKey(key1)", "TransferOptionKey(optionType)"]
    else:
        for n, k in enumerate(klist, 1):
            if k == "id":
                params.append(f"const CZyVrelID& key{n}")
                vars_.append(f"IdKey(key{n})")
            elif k.startswith("text"):
                const = "" if member in NONCONST_TEXT else "const "
                params.append(f"{const}std::u16string& key{n}")
                vars_.append(f"TextKey(key{n}{', true' if '%' in k else ''})")
            elif k == "int":
                params.append(f"int32_t key{n}")
                vars_.append(f"IntKey(key{n})")
            elif k == "short":
                params.append(f"int16_t key{n}")
                vars_.append(f"ShortKey(key{n})")
            else:
                raise SystemExit(f"unknown key kind {k} of {member}")
    if chooser:
        params.append("const OrvaneDirDb::eObjectType& objectType")
    if member == "FindSmtpAddressByOwnerObjectId":
        vars_ = ["IdKey(key1)", "IdKey(key1)", "IdKey(key1)"]
    params.append(f"std::vector<{cls}>& records")
    sig = f"HRESULT CZyVrelDataAccess::{member}({', '.join(params)})"
    da.append(f"  static HRESULT {member}({', '.join(params)});")
    body = [sig + " {", f'  Trace trace(kFlagStaticTrace, kStaticObject, u"CZyVrelDataAccess::{member}");']
    if chooser:
        cases = []
        for vals, s in zip(CHOOSER_VALUES, choosers[member]):
            if s != "-":
                cases.append("".join(f"    case {v}:\n" for v in vals) + f"      statement = &{stmt_ref(s)};\n      break;")
        body += ["  const std::u16string* statement = nullptr;", "  switch (static_cast<int32_t>(objectType)) {"]
        body += cases
        body += ["    default:",
                 f"      return RefuseType({c16(messages[member])}, __LINE__, static_cast<int32_t>(objectType));", "  }"]
        ref = "*statement"
    else:
        ref = stmt_ref(slot)
    if member == "FindTransferOptionByCHObjectIdAndXferOptionType":
        body.append("  if (TransferOptionText(optionType) == nullptr)")
        body.append(f"    return RefuseType({c16(messages[member])}, __LINE__, optionType);")
    vs = vars_ + ["EmptyKey()"] * (3 - len(vars_))
    body.append(f"  return RunFindMember<{cls}>({ref}, {vs[0]}, {vs[1]}, {vs[2]}, records);")
    body.append("}")
    cpp += body
da += ["  // The call handler that a default-handler setting names.",
       "  static HRESULT FindCallHandlerByAlias(const CZyVrelCallHandler::CH_DEFAULT_HANDLERS& which,",
       "                                        std::vector<CZyVrelCallHandler>& records);",
       "  // The subscribers a directory handler offers for a spelled name (a prefix of the DTMF name).",
       "  static HRESULT FindSubscriberByDHObjectIdAndSearchString(const CZyVrelID& directoryHandlerId,",
       "                                                           const std::u16string& search,",
       "                                                           std::vector<CZyVrelSubscriber>& records);",
       "  // The special operations (vrel_special_ops.cpp).",
       "  static HRESULT FindSubscriberByDtmfNamePrefix(const CZyVrelSubscriber::SUB_DTMF_NAME_MODE& mode,",
       "                                                const std::u16string& prefix, std::vector<CZyVrelSubscriber>& records,",
       "                                                int32_t maxRecords);",
       "  static HRESULT AuthenticateSubscriber(CZyVrelSubscriber& subscriber, const std::u16string& credentials,",
       "                                        const OrvaneDirDb::eCredentialType& type,",
       "                                        const std::u16string& remoteClientAddress, int32_t* result);",
       "  static HRESULT FindObjectBySubscriberIdAndPhoneNumber(const CZyVrelID& subscriberId, const std::u16string& phoneNumber,",
       "                                                        CZyVrelID& objectId, int16_t& objectType);",
       "  static HRESULT CheckSubscriberAccessToUpdateResource(const CZyVrelID& userId, const CZyVrelID& targetId,",
       "                                                       const OrvaneDirDb::eResourceType& type, int16_t& updateAccess);",
       "  static HRESULT CheckPersonalGroupMembership(const CZyVrelID& personalGroupId, const CZyVrelID& memberId,",
       "                                              int16_t& isMember);",
       "  static HRESULT CheckScheduleSetIsActive(const CZyVrelID& scheduleSetId, int16_t& isActive, int16_t& isHoliday,",
       "                                          const DATE& referenceTime);",
       "  static HRESULT CheckScheduleSetIsActive(const CZyVrelID& scheduleSetId, int16_t& isActive, DATE referenceTime);",
       "  static HRESULT ConvertLocalToUtcTime(int32_t timeZoneId, const DATE& localTime, DATE& utcTime);",
       "  static HRESULT ConvertUtcToLocalTime(int32_t timeZoneId, const DATE& utcTime, DATE& localTime);",
       "  static HRESULT GetApplicationCallHandlerCountBySubscriberObjectId(const CZyVrelID& userId, uint32_t& count);",
       "  static HRESULT GetApplicationCallHandlerCountByGreetingsAdminObjectId(const CZyVrelID& userId, uint32_t& count);",
       "  static HRESULT GetNonEmptyPersonalGroupCountBySubscriberObjectId(const CZyVrelID& userId, uint32_t& count);",
       "  static HRESULT GetNonEmptyPersonalVoiceMailListCountBySubscriberObjectId(const CZyVrelID& userId, uint32_t& count);",
       "  static HRESULT GetHandlerObjectTypeByObjectId(const CZyVrelID& handlerId, int16_t& objectType);",
       "  static HRESULT FindServerNameByAlias(const std::u16string& alias, std::u16string& server);",
       "", " private:", "  CZyVrelDataAccess();", "};", ""]
h += da
h += ["namespace zy::vrel {", "// The three statement tables ('S' subscriber, 'U' user and mailbox, else main), for the tests.",
      "ZY_VREL_API const std::u16string* StatementTable(char which, size_t* count);", "}  // namespace zy::vrel", ""]
h.append("// Members written by hand: " + ", ".join(dict.fromkeys(skipped)))

open(out_h, "w", encoding="utf-8").write("\n".join(h) + "\n")
open(out_cpp, "w", encoding="utf-8").write("\n".join(cpp) + "\n")

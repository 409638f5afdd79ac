"""The benchmark's peer: python's imaplib fetching, per message, what the messaging library's IMAP
back end fetches (flags, size, date and the seven header fields; the envelope and body structure;
the first text part), from the same Dovecot over TLS. Prints the seconds the fetches took.
With a fifth argument, a section ("1", "2"): only that section of the inbox's first message,
BODY[<section>] as the back end asks for a part; prints the seconds that fetch took."""
import imaplib
import ssl
import sys
import time

port, cafile, user, password = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
section = sys.argv[5] if len(sys.argv) > 5 else None
fields = "X-Priority Sensitivity Subject From Content-Type Disposition-Notification-To Return-Receipt-To"
imap = imaplib.IMAP4_SSL("localhost", port, ssl_context=ssl.create_default_context(cafile=cafile))
imap.login(user, password)
if section is not None:
    imap.select("INBOX")
    typ, data = imap.uid("SEARCH", "UNDELETED")
    uid = data[0].split()[0]
    start = time.perf_counter()
    typ, data = imap.uid("FETCH", uid, "(BODY[%s])" % section)
    took = time.perf_counter() - start
    if typ != "OK" or not data or not isinstance(data[0], tuple) or len(data[0][1]) < 1 << 20:
        sys.exit(1)
    print(took)
    imap.logout()
    sys.exit(0)
start = time.perf_counter()
imap.select("INBOX")
typ, data = imap.uid("SEARCH", "UNDELETED")
for uid in data[0].split():
    imap.uid("FETCH", uid, "(FLAGS INTERNALDATE RFC822.SIZE BODY.PEEK[HEADER.FIELDS (%s)])" % fields)
    imap.uid("FETCH", uid, "(ENVELOPE BODYSTRUCTURE)")
    imap.uid("FETCH", uid, "(BODY[1])")
print(time.perf_counter() - start)
imap.logout()

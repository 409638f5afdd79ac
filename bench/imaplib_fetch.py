"""The benchmark's peer: python's imaplib fetching, per message, what the messaging library's IMAP
back end fetches (flags, size, date and the seven header fields; the envelope and body structure;
the first text part), from the same Dovecot over TLS. Prints the seconds the fetches took."""
import imaplib
import ssl
import sys
import time

port, cafile, user, password = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
fields = "X-Priority Sensitivity Subject From Content-Type Disposition-Notification-To Return-Receipt-To"
imap = imaplib.IMAP4_SSL("localhost", port, ssl_context=ssl.create_default_context(cafile=cafile))
imap.login(user, password)
start = time.perf_counter()
imap.select("INBOX")
typ, data = imap.uid("SEARCH", "UNDELETED")
for uid in data[0].split():
    imap.uid("FETCH", uid, "(FLAGS INTERNALDATE RFC822.SIZE BODY.PEEK[HEADER.FIELDS (%s)])" % fields)
    imap.uid("FETCH", uid, "(ENVELOPE BODYSTRUCTURE)")
    imap.uid("FETCH", uid, "(BODY[1])")
print(time.perf_counter() - start)
imap.logout()

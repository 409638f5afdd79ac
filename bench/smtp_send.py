"""The peer side of smtp_delivery_bench: python's smtplib sends each file of a folder to one SMTP
server, one connection per message. Run by /usr/bin/python3:
    smtp_send.py <port> <sender> <recipient> <folder>
"""
import os
import smtplib
import sys


def main():
    port, sender, recipient, folder = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
    for name in sorted(os.listdir(folder)):
        with open(os.path.join(folder, name), "rb") as f:
            data = f.read()
        with smtplib.SMTP("127.0.0.1", port) as s:
            s.sendmail(sender, [recipient], data)


if __name__ == "__main__":
    main()

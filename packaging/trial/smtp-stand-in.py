#!/usr/bin/env python3
"""A mail server for scripts/package.sh: takes one message on 127.0.0.1 and ends.

It offers STARTTLS with the certificate and key given, takes AUTH LOGIN with the
user and password given (only over TLS), and writes what it was sent, with the
user it logged in, to the output file. It gives up after --timeout seconds.

Usage: smtp-stand-in.py --port N --cert FILE --key FILE --user U --password P --out FILE
"""
import argparse
import base64
import socket
import ssl
import sys


def main():
    parser = argparse.ArgumentParser()
    for name in ("--cert", "--key", "--user", "--password", "--out"):
        parser.add_argument(name, required=True)
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--timeout", type=float, default=120)
    parser.add_argument("--ready", help="a file written once the port is bound")
    args = parser.parse_args()

    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.minimum_version = ssl.TLSVersion.TLSv1_2
    context.load_cert_chain(args.cert, args.key)

    listener = socket.create_server(("127.0.0.1", args.port))
    listener.settimeout(args.timeout)
    if args.ready:
        open(args.ready, "w").close()
    connection, _ = listener.accept()
    listener.close()
    connection.settimeout(args.timeout)
    stream = connection.makefile("rb")
    tls = False
    user = None

    def send(line):
        connection.sendall(line.encode() + b"\r\n")

    def receive():
        line = stream.readline(4096)
        if not line:
            sys.exit("smtp-stand-in: the client went away")
        return line.rstrip(b"\r\n").decode("utf-8", "replace")

    send("220 localhost ESMTP stand-in")
    while True:
        command = receive()
        verb = command.split(" ", 1)[0].upper()
        if verb in ("EHLO", "HELO"):
            send("250-localhost")
            send("250-AUTH LOGIN" if tls else "250-STARTTLS")
            send("250 8BITMIME")
        elif verb == "STARTTLS" and not tls:
            send("220 Go ahead")
            connection = context.wrap_socket(connection, server_side=True)
            stream = connection.makefile("rb")
            tls = True
        elif verb == "AUTH" and tls and command.upper() == "AUTH LOGIN":
            send("334 " + base64.b64encode(b"Username:").decode())
            name = base64.b64decode(receive()).decode()
            send("334 " + base64.b64encode(b"Password:").decode())
            password = base64.b64decode(receive()).decode()
            if name != args.user or password != args.password:
                send("535 Authentication failed")
                continue
            user = name
            send("235 Authenticated")
        elif verb in ("MAIL", "RCPT") and user:
            send("250 OK")
        elif verb == "DATA" and user:
            send("354 End with a line of a single dot")
            lines = []
            while (line := receive()) != ".":
                lines.append(line[1:] if line.startswith("..") else line)
            with open(args.out, "w", encoding="utf-8") as out:
                out.write("user: " + user + "\n" + "\n".join(lines) + "\n")
            send("250 Queued")
        elif verb == "QUIT":
            send("221 Bye")
            return
        else:
            send("530 Log in over TLS first" if not user else "502 Not here")


if __name__ == "__main__":
    main()

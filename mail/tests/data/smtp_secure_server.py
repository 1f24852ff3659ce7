"""aiosmtpd server with STARTTLS, implicit TLS and required AUTH for the
mail tests; it saves messages like smtp_sink.SaveToDir (same directory
layout) and appends the mechanism of every AUTH attempt that reached the
credentials check to DIR/auth.log.

Run as: python3 smtp_secure_server.py --port PORT --dir DIR
          [--mode plain|starttls|tls --cert PEM --key PEM]
          [--auth-file FILE [--auth-in-clear] [--cram-md5]]
FILE holds the user name and the password on two lines (never argv, so a
test's password is not in the process list either). With --auth-file every
MAIL needs a successful AUTH. Without --auth-in-clear AUTH is offered only
over TLS; with it PLAIN and LOGIN are offered in the clear, which the client
must refuse to use. --cram-md5 adds CRAM-MD5 to the mechanisms offered.
"""
import argparse
import asyncio
import hmac
import logging
import os
import signal
import ssl
import time
import warnings

from aiosmtpd.smtp import MISSING, SMTP, AuthResult, LoginPassword

from smtp_sink import SaveToDir


class SaveWithCramMd5(SaveToDir):
    """SaveToDir that also offers AUTH CRAM-MD5 (RFC 2195) for one account."""

    def __init__(self, directory, user, password):
        super().__init__(directory)
        self.user = user
        self.password = password

    async def auth_CRAM__MD5(self, server, args):
        challenge = "<%d.%d@mail.test>" % (os.getpid(), time.time_ns())
        response = await server.challenge_auth(challenge)
        if response is MISSING:
            return AuthResult(success=False, handled=True)
        with open(os.path.join(self.directory, "auth.log"), "a") as log:
            log.write("CRAM-MD5\n")
        login, _, digest = response.partition(b" ")
        expected = hmac.new(self.password, challenge.encode(), "md5").hexdigest().encode()
        ok = login == self.user and hmac.compare_digest(digest, expected)
        return AuthResult(success=ok, auth_data=LoginPassword(login, b""))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--dir", required=True)
    parser.add_argument("--mode", choices=["plain", "starttls", "tls"], default="plain")
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--auth-file")
    parser.add_argument("--auth-in-clear", action="store_true")
    parser.add_argument("--cram-md5", action="store_true")
    args = parser.parse_args()
    # AUTH without aiosmtpd's own TLS check is what the tests want (implicit
    # TLS, or AUTH offered in the clear on purpose); keep the output quiet.
    warnings.filterwarnings("ignore", message="Requiring AUTH while not requiring TLS")
    logging.getLogger("mail.log").setLevel(logging.ERROR)

    context = None
    if args.mode != "plain":
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(args.cert, args.key)

    handler = SaveToDir(args.dir)
    authenticator = None
    if args.auth_file:
        with open(args.auth_file, "rb") as f:
            user, password = f.read().split(b"\n")[:2]
        if args.cram_md5:
            handler = SaveWithCramMd5(args.dir, user, password)

        def authenticator(server, session, envelope, mechanism, auth_data):
            with open(os.path.join(args.dir, "auth.log"), "a") as log:
                log.write(mechanism + "\n")
            ok = (isinstance(auth_data, LoginPassword) and auth_data.login == user
                  and auth_data.password == password)
            return AuthResult(success=ok, handled=False)

    def factory():
        return SMTP(
            handler,
            hostname="mail.test",
            tls_context=context if args.mode == "starttls" else None,
            authenticator=authenticator,
            auth_required=authenticator is not None,
            # Implicit TLS is TLS from the start; aiosmtpd only knows STARTTLS.
            auth_require_tls=args.mode != "tls" and not args.auth_in_clear,
        )

    loop = asyncio.new_event_loop()
    server = loop.run_until_complete(
        loop.create_server(factory, "127.0.0.1", args.port, ssl=context if args.mode == "tls" else None))
    loop.add_signal_handler(signal.SIGTERM, loop.stop)
    try:
        loop.run_forever()
    finally:
        server.close()


if __name__ == "__main__":
    main()

"""aiosmtpd handler for the service's mail tests: saves every message.

Run as: python3 -m aiosmtpd -n -l 127.0.0.1:PORT -c smtp_sink.SaveToDir DIR
with this directory on PYTHONPATH. For message N it writes, each file
complete before it appears (temp file + rename), and N.meta last:
  N.raw      the bytes received after DATA
  N.subject  the Subject with encoded words decoded, as EUC-JP
  N.body     the body decoded from its charset, as EUC-JP, "\\n" line ends
  N.meta     peer=HOST:PORT, from=..., rcpt=a,b, tls=the TLS version or
             "none", and every header as header.NAME=VALUE, one per line
Decoding uses Python's own codecs, independent of the code under test.
While DIR/refuse exists, every message is answered with its text (a
relay refusing for a while, e.g. "451 4.3.0 Try again later") and not saved.
"""
import base64
import email
import os
import re
import threading

_ENCODED_WORD = re.compile(r"=\?([^?]+)\?[Bb]\?([^?]*)\?=")


def _decode_subject(raw):
    return _ENCODED_WORD.sub(lambda m: base64.b64decode(m.group(2)).decode(m.group(1)), raw)


def _tls_version(server):
    transport = getattr(server, "transport", None)
    tls = transport.get_extra_info("ssl_object") if transport is not None else None
    return tls.version() if tls is not None else "none"


class SaveToDir:
    def __init__(self, directory):
        self.directory = directory
        self.lock = threading.Lock()
        self.count = 0

    @classmethod
    def from_cli(cls, parser, *args):
        return cls(*args)

    def _write(self, name, data):
        path = os.path.join(self.directory, name)
        with open(path + ".tmp", "wb") as f:
            f.write(data)
        os.rename(path + ".tmp", path)

    async def handle_DATA(self, server, session, envelope):
        # While DIR/refuse exists its text is the answer to every message:
        # a relay that is busy or broken for a while.
        try:
            with open(os.path.join(self.directory, "refuse")) as f:
                return f.read().strip()
        except FileNotFoundError:
            pass
        with self.lock:
            self.count += 1
            n = self.count
        raw = envelope.original_content or envelope.content
        self._write("%d.raw" % n, raw)
        message = email.message_from_bytes(raw)
        meta = [
            "peer=%s:%d" % (session.peer[0], session.peer[1]),
            "from=%s" % envelope.mail_from,
            "rcpt=%s" % ",".join(envelope.rcpt_tos),
            "tls=%s" % _tls_version(server),
        ]
        for name, value in message.items():
            meta.append("header.%s=%s" % (name, value))
        try:
            subject = _decode_subject(message.get("Subject", ""))
            self._write("%d.subject" % n, subject.encode("euc_jp"))
            charset = message.get_content_charset() or "ascii"
            body = message.get_payload(decode=True).decode(charset).replace("\r\n", "\n")
            self._write("%d.body" % n, body.encode("euc_jp"))
        except Exception as error:  # the test sees the decoding failure
            meta.append("decode_error=%s" % error)
        self._write("%d.meta" % n, ("\n".join(meta) + "\n").encode("utf-8", "surrogateescape"))
        return "250 OK"

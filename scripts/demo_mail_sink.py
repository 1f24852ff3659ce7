"""Mail sink of the demo: an aiosmtpd handler that prints every mail it
receives, decoded to UTF-8 (the service sends ISO-2022-JP), and keeps a copy
of each in $DEMO_MAIL_DIR as NNN.eml so the demo script can count them.

    DEMO_MAIL_DIR=dir python3 -m aiosmtpd -n -l 127.0.0.1:14025 -c demo_mail_sink.PrintingHandler
"""
import email
import email.policy
import os
import sys


class PrintingHandler:
    def __init__(self):
        self.directory = os.environ.get("DEMO_MAIL_DIR", "")
        self.count = 0

    async def handle_DATA(self, server, session, envelope):
        self.count += 1
        message = email.message_from_bytes(envelope.content, policy=email.policy.default)
        try:
            part = message.get_body(preferencelist=("plain",)) or message
            body = part.get_content()
        except (LookupError, KeyError, ValueError) as error:
            body = f"(body not decodable: {error})"
        lines = [
            "",
            f"===== mail {self.count} received by the demo's mail sink =====",
            f"From:    {message.get('From', '')}",
            f"To:      {', '.join(envelope.rcpt_tos)}",
            f"Subject: {message.get('Subject', '')}",
            "",
            body.rstrip(),
            "=" * 56,
            "",
        ]
        sys.stdout.write("\n".join(lines) + "\n")
        sys.stdout.flush()
        if self.directory:
            path = os.path.join(self.directory, f"{self.count:03d}.eml")
            with open(path + ".tmp", "wb") as copy:
                copy.write(envelope.content)
            os.replace(path + ".tmp", path)
        return "250 Message accepted for delivery"

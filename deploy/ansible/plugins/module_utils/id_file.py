"""The ID file HddID writes on a host, and what it can hold.

For each identified drive among its drive numbers, the program writes the
trimmed model, CR LF, the trimmed serial number, CR LF, in the host's ANSI
code page (ISO-8859-1 on Linux). IDENTIFY DEVICE has room for a 40-byte
model and a 20-byte serial number, so every bound of a host's answer
follows from these three numbers.
"""

DRIVE_COUNT = 8
MODEL_BYTES = 40
SERIAL_BYTES = 20
ID_FILE_LIMIT = DRIVE_COUNT * (MODEL_BYTES + 2 + SERIAL_BYTES + 2)


def drives(id_file):
    """The drives of an ID file's bytes, in file order, as dicts with
    position (from 1), model and serial.

    Read as ISO-8859-1, each byte is the one character of its value, so no
    byte is lost or changed. Raises ValueError for bytes not made of such
    pairs, or more than the program writes.
    """
    if len(id_file) > ID_FILE_LIMIT:
        raise ValueError(f"the ID file has more than {ID_FILE_LIMIT} bytes, more than {DRIVE_COUNT} drives' "
                         f"models and serial numbers take")
    text = id_file.decode("iso-8859-1")
    if text == "":
        return []
    if not text.endswith("\r\n"):
        raise ValueError("the ID file does not end in CR LF")
    values = text[:-2].split("\r\n")
    if len(values) % 2 != 0:
        raise ValueError("the ID file holds a model without a serial number")
    pairs = list(zip(values[0::2], values[1::2]))
    if len(pairs) > DRIVE_COUNT:
        raise ValueError(f"the ID file holds {len(pairs)} drives; at most {DRIVE_COUNT} fit")
    for model, serial in pairs:
        if len(model) > MODEL_BYTES or len(serial) > SERIAL_BYTES:
            raise ValueError(f"the ID file holds a model longer than {MODEL_BYTES} bytes "
                             f"or a serial number longer than {SERIAL_BYTES}")
    return [{"position": n, "model": model, "serial": serial} for n, (model, serial) in enumerate(pairs, 1)]


def host_text(text):
    """TEXT a host sent, as text that can be stored and shown: bytes are
    read as UTF-8 and Ansible's surrogate escapes for bytes that were not
    UTF-8 become U+FFFD, as does any other byte that is not."""
    if isinstance(text, bytes):
        return text.decode("utf-8", "replace")
    return text.encode("utf-8", "surrogateescape").decode("utf-8", "replace")

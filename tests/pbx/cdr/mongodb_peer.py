# A wire-level MongoDB stand-in for the record writer's tests: it accepts
# connections on 127.0.0.1, cuts each into messages by their length, decodes
# OP_MSG with the bson module and writes one JSON line per message (the
# connection's number, request id, opcode, flags, the namespace from the
# command, and the inserted documents as hex). It never answers.
# Arguments: port (0 picks one), output file. Prints "port N" when ready.
import json, socket, struct, sys, threading
import bson

port, output = int(sys.argv[1]), sys.argv[2]
lock = threading.Lock()
connections = [0]


def record(entry):
    with lock:
        with open(output, 'a') as f:
            f.write(json.dumps(entry) + '\n')


def read_exact(conn, n):
    data = b''
    while len(data) < n:
        chunk = conn.recv(n - len(data))
        if not chunk:
            return None
        data += chunk
    return data


def decode(message):
    request, response_to, opcode = struct.unpack_from('<iii', message, 4)
    entry = {'request': request, 'response_to': response_to, 'opcode': opcode}
    if opcode != 2013:
        return entry
    entry['flags'] = struct.unpack_from('<I', message, 16)[0]
    at, documents = 20, []
    while at < len(message):
        kind = message[at]
        at += 1
        size = struct.unpack_from('<i', message, at)[0]
        if kind == 0:
            command = bson.decode(message[at:at + size])
            entry['command'] = list(command.keys())
            entry['ns'] = '%s.%s' % (command.get('$db'), command.get('insert'))
            entry['w'] = command.get('writeConcern', {}).get('w')
        else:
            end = at + size
            name_end = message.index(b'\0', at + 4)
            entry['sequence'] = message[at + 4:name_end].decode()
            inner = name_end + 1
            while inner < end:
                length = struct.unpack_from('<i', message, inner)[0]
                documents.append(message[inner:inner + length].hex())
                inner += length
            size = end - at
        at += size
    entry['documents'] = documents
    return entry


def serve(conn):
    with lock:
        connections[0] += 1
        number = connections[0]
    while True:
        head = read_exact(conn, 4)
        if head is None:
            break
        length = struct.unpack('<i', head)[0]
        rest = read_exact(conn, length - 4)
        if rest is None:
            break
        entry = decode(head + rest)
        entry['connection'] = number
        record(entry)
    conn.close()


listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
listener.bind(('127.0.0.1', port))
listener.listen(16)
print('port', listener.getsockname()[1], flush=True)
while True:
    conn, _ = listener.accept()
    threading.Thread(target=serve, args=(conn,), daemon=True).start()

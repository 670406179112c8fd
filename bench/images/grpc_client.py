#!/usr/bin/python3
"""The calls `zolva images list --parent acme` makes, from a ten-thread
python3-grpcio client: the organization by name, its repositories (1000 a
page), every repository's tags (1000 a page, ten at a time) and the group's
name. Requests are encoded by hand (no generated stubs); answers are read
only as far as their page tokens and identifiers.
Usage: grpc_client.py HOST:PORT TOKEN"""
import sys
from concurrent.futures import ThreadPoolExecutor

import grpc


def varint(n):
    out = bytearray()
    while True:
        b = n & 0x7F
        n >>= 7
        out.append(b | (0x80 if n else 0))
        if not n:
            return bytes(out)


def field(num, wire, payload):
    key = varint((num << 3) | wire)
    if wire == 0:
        return key + varint(payload)
    return key + varint(len(payload)) + payload


def text(num, s):
    return field(num, 2, s.encode())


def fields(buf):
    """Top-level (number, wire, value) of a message."""
    i = 0
    while i < len(buf):
        key, i = read_varint(buf, i)
        num, wire = key >> 3, key & 7
        if wire == 0:
            val, i = read_varint(buf, i)
        elif wire == 2:
            n, i = read_varint(buf, i)
            val, i = buf[i:i + n], i + n
        elif wire == 1:
            val, i = buf[i:i + 8], i + 8
        else:
            val, i = buf[i:i + 4], i + 4
        yield num, wire, val


def read_varint(buf, i):
    n = shift = 0
    while True:
        b = buf[i]
        i += 1
        n |= (b & 0x7F) << shift
        shift += 7
        if not b & 0x80:
            return n, i


def main():
    addr, token = sys.argv[1], sys.argv[2]
    meta = (("authorization", "Bearer " + token),)
    channel = grpc.insecure_channel(addr, options=[("grpc.max_receive_message_length", 100 << 20)])
    raw = lambda m: channel.unary_unary(m)  # bytes in, bytes out

    list_groups = raw("/zolvane.platform.iam.v2.GroupsService/ListGroups")
    get_group = raw("/zolvane.platform.iam.v2.GroupsService/GetGroup")
    list_repos = raw("/zolvane.platform.registry.v2.ReposService/ListRepos")
    list_tags = raw("/zolvane.platform.registry.v2.TagsService/ListTags")

    # ListGroupsRequest: name 2, page_size 3, order_by 5.
    groups = list_groups(text(2, "acme") + field(3, 0, 1000) + text(5, "uid"), metadata=meta)
    org = next(bytes(next(v for n, w, v in fields(g) if n == 1)).decode()
               for n, w, g in fields(groups) if n == 1)

    def pages(call, request, token_field):
        """Every page of a listing: the items (field 1) of each answer."""
        page = ""
        while True:
            resp = call(request + (text(token_field, page) if page else b""), metadata=meta)
            page = ""
            for n, w, v in fields(resp):
                if n == 1:
                    yield v
                elif n == 2:
                    page = bytes(v).decode()
            if not page:
                return

    repos = [bytes(next(x for k, ww, x in fields(v) if k == 1)).decode()
             for v in pages(list_repos, field(1, 2, text(3, org)) + field(4, 0, 1000), 5)]

    def tags_of(repo):
        return sum(1 for _ in pages(list_tags, field(1, 2, text(3, repo)) + field(10, 0, 1000), 11))

    with ThreadPoolExecutor(max_workers=10) as pool:
        total = sum(pool.map(tags_of, repos))
    get_group(text(1, org), metadata=meta)
    print(f"{len(repos)} repositories, {total} tags")


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""One request to a qzclientd's HTTP API, run inside that client's network
namespace (the API listens on its loopback there).

    api_call.py PORT TOKEN METHOD PATH [JSON-BODY]

Prints the status on the first line and the JSON body on the second.
"""
import http.client
import sys


def main():
    port, token, method, path = sys.argv[1:5]
    body = sys.argv[5].encode() if len(sys.argv) > 5 else None
    headers = {"Authorization": "Bearer " + token}
    if body is not None:
        headers["Content-Type"] = "application/json"
    conn = http.client.HTTPConnection("127.0.0.1", int(port), timeout=15)
    try:
        conn.request(method, "/api/v1/" + path, body=body, headers=headers)
        reply = conn.getresponse()
        data = reply.read().decode("utf-8", "replace")
    except OSError as e:
        print(0)
        print('{"error": "%s"}' % str(e).replace('"', "'"))
        return
    print(reply.status)
    print(data.replace("\n", " "))


main()

#!/usr/bin/env python3
# A UPnP Internet Gateway Device stand-in for the UPnP client tests, for what a real
# gateway will not do on demand. It speaks SSDP as the UPnP Device Architecture
# describes it: it joins 239.255.255.250:1900 on its address, answers an M-SEARCH for
# "upnp:rootdevice" (or "ssdp:all") with a unicast "HTTP/1.1 200 OK" carrying its
# LOCATION, and can announce itself with a NOTIFY "ssdp:alive". Its HTTP server serves
# the device description at /rootDesc.xml, and answers the SOAP actions of its WAN
# connection service posted to any other path: GetExternalIPAddress (--external-ip),
# AddPortMapping and DeletePortMapping, as --script says.
#
# usage: igd_standin.py PORT_FILE --address A [--netns PATH] [--search-log FILE]
#        [--delay S] [--no-answer] [--notify] [--service URN[=CONTROL]]...
#        [--url-base TEXT] [--status N] [--malformed-answer] [--no-ssdp]
#        [--external-ip A] [--script FILE] [--soap-log FILE] [--location URL]
#        [--location-path PATH] [--http-log FILE]
#
# --status answers the description GET with that status, and with a "Location: URL"
# header when --location names one (a redirect). --location-path is the path of the
# LOCATION the SSDP answers name ("/rootDesc.xml"; "" names none). Every HTTP request
# line received is appended to --http-log.
# --no-ssdp serves HTTP only (a gateway whose address the client is given). --script
# names a JSON file {"<action>": [answer, ...]}: the n-th request of an action gets
# the n-th answer, the last one again once they are spent; an answer is an object
# with "status" (200), "code" (a UPnP errorCode, none by default) and "content_type"
# (text/xml; charset="utf-8"; null sends no Content-Type) and "location" (a Location
# header, for a redirect). Without an answer an
# action gets 200 and the standard's reply; an answer {"hang": true} never comes (the
# stand-in serves nothing more). Every SOAP request received (head and
# body) is appended to --soap-log as one line of hexadecimal bytes.
#
# --netns enters that network namespace (a /proc/<pid>/ns/net path) before anything
# else, so the launcher may run in another one. Every search datagram received is
# appended to --search-log as one line of hexadecimal bytes. PORT_FILE receives the
# HTTP port once both sockets listen (loopback.py's protocol).
import argparse
import ctypes
import json
import os
import socket
import sys
import threading
import time

import loopback

GROUP = "239.255.255.250"
CLONE_NEWNET = 0x40000000


def enter_netns(path):
    libc = ctypes.CDLL(None, use_errno=True)
    fd = os.open(path, os.O_RDONLY)
    if libc.setns(fd, CLONE_NEWNET) != 0:
        raise OSError(ctypes.get_errno(), "setns " + path)
    os.close(fd)


def description(args):
    services = []
    for i, spec in enumerate(args.service or ["urn:schemas-upnp-org:service:WANIPConnection:1"]):
        urn, _, control = spec.partition("=")
        services.append(
            "<service><serviceType>%s</serviceType><serviceId>urn:upnp-org:serviceId:S%d</serviceId>"
            "<SCPDURL>/scpd%d.xml</SCPDURL><controlURL>%s</controlURL><eventSubURL>/evt%d</eventSubURL></service>"
            % (urn, i, i, control or "/ctl/%d" % i, i))
    base = ""
    if args.url_base is not None:
        base = "<URLBase>%s</URLBase>" % args.url_base.replace("{http}", "http://%s:%d" % (args.address, args.http_port))
    return ('<?xml version="1.0"?>\r\n<root xmlns="urn:schemas-upnp-org:device-1-0">'
            "<specVersion><major>1</major><minor>0</minor></specVersion>%s"
            "<device><deviceType>urn:schemas-upnp-org:device:InternetGatewayDevice:1</deviceType>"
            "<friendlyName>stand-in gateway</friendlyName><UDN>uuid:5ca1ab1e-0000-4000-8000-000000000001</UDN>"
            "<deviceList><device><deviceType>urn:schemas-upnp-org:device:WANDevice:1</deviceType>"
            "<deviceList><device><deviceType>urn:schemas-upnp-org:device:WANConnectionDevice:1</deviceType>"
            "<serviceList>%s</serviceList></device></deviceList></device></deviceList></device></root>\r\n"
            % (base, "".join(services))).encode()


def soap_answer(args, request, counts, lock):
    head = request.split(b"\r\n\r\n", 1)[0].decode("latin-1")
    action = ""
    for line in head.split("\r\n")[1:]:
        name, _, value = line.partition(":")
        if name.strip().lower() == "soapaction":
            action = value.strip().strip('"').rpartition("#")[2]
    with lock:
        if args.soap_log:
            with open(args.soap_log, "a") as f:
                f.write(request.hex() + "\n")
        n = counts.get(action, 0)
        counts[action] = n + 1
    answers = args.answers.get(action) or [{}]
    answer = answers[min(n, len(answers) - 1)]
    if answer.get("hang"):
        time.sleep(3600)
    status = answer.get("status", 200)
    code = answer.get("code")
    if code is not None:
        inner = ("<s:Fault><faultcode>s:Client</faultcode><faultstring>UPnPError</faultstring><detail>"
                 "<UPnPError xmlns=\"urn:schemas-upnp-org:control-1-0\"><errorCode>%d</errorCode>"
                 "<errorDescription>scripted</errorDescription></UPnPError></detail></s:Fault>" % code)
    else:
        out_args = ""
        if action == "GetExternalIPAddress":
            out_args = "<NewExternalIPAddress>%s</NewExternalIPAddress>" % args.external_ip
        inner = "<u:%sResponse xmlns:u=\"urn:schemas-upnp-org:service:WANIPConnection:1\">%s</u:%sResponse>" % (
            action, out_args, action)
    body = ('<?xml version="1.0"?>\r\n<s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/" '
            's:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/"><s:Body>%s</s:Body></s:Envelope>\r\n'
            % inner).encode()
    ctype = answer.get("content_type", 'text/xml; charset="utf-8"')
    reason = {200: "OK", 404: "Not Found", 500: "Internal Server Error"}.get(status, "Status")
    out = b"HTTP/1.1 %d %s\r\n" % (status, reason.encode())
    if answer.get("location"):
        out += b"Location: " + answer["location"].encode() + b"\r\n"
    if ctype is not None:
        out += b"Content-Type: " + ctype.encode() + b"\r\n"
    return out + b"Content-Length: %d\r\nConnection: close\r\n\r\n" % len(body) + body


def serve_one(conn, args, counts, lock):
    try:
        request = loopback.read_request(conn)
        if args.http_log:
            with lock:
                with open(args.http_log, "a") as f:
                    f.write(request.split(b"\r\n", 1)[0].decode("latin-1") + "\n")
        if request.startswith(b"POST "):
            conn.sendall(soap_answer(args, request, counts, lock))
            return
        body = description(args)
        reason = {200: "OK", 404: "Not Found", 500: "Internal Server Error"}.get(args.status, "Status")
        location = b"Location: %s\r\n" % args.location.encode() if args.location else b""
        conn.sendall(b"HTTP/1.1 %d %s\r\n%sContent-Type: text/xml; charset=\"utf-8\"\r\n"
                     b"Content-Length: %d\r\nConnection: close\r\n\r\n"
                     % (args.status, reason.encode(), location, len(body)) + body)
    except OSError:
        pass
    finally:
        conn.close()


def serve_http(server, args):
    counts, lock = {}, threading.Lock()
    while True:
        conn, _ = server.accept()
        serve_one(conn, args, counts, lock)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("port_file")
    p.add_argument("--address", required=True)
    p.add_argument("--netns")
    p.add_argument("--search-log")
    p.add_argument("--delay", type=float, default=0.0)
    p.add_argument("--no-answer", action="store_true")
    p.add_argument("--notify", action="store_true")
    p.add_argument("--service", action="append")
    p.add_argument("--url-base")
    p.add_argument("--status", type=int, default=200)
    p.add_argument("--malformed-answer", action="store_true")
    p.add_argument("--no-ssdp", action="store_true")
    p.add_argument("--external-ip", default="198.51.100.4")
    p.add_argument("--script")
    p.add_argument("--soap-log")
    p.add_argument("--location")
    p.add_argument("--location-path", default="/rootDesc.xml")
    p.add_argument("--http-log")
    args = p.parse_args()
    args.answers = {}
    if args.script:
        with open(args.script) as f:
            args.answers = json.load(f)
    if args.netns:
        enter_netns(args.netns)

    server = loopback.listen(args.address, 0)
    http_port = args.http_port = server.getsockname()[1]
    location = "http://%s:%d%s" % (args.address, http_port, args.location_path)
    if args.no_ssdp:
        loopback.announce_port(args.port_file, http_port)
        serve_http(server, args)
        return 0

    ssdp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    ssdp.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    ssdp.bind(("", 1900))
    ssdp.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP,
                    socket.inet_aton(GROUP) + socket.inet_aton(args.address))
    ssdp.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton(args.address))
    ssdp.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_TTL, 2)
    # Answers leave from the gateway's own address, as a gateway's do.
    answer = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    answer.bind((args.address, 0))

    threading.Thread(target=serve_http, args=(server, args), daemon=True).start()
    loopback.announce_port(args.port_file, http_port)

    if args.notify:
        def announce():
            notify = ("NOTIFY * HTTP/1.1\r\nHOST: %s:1900\r\nCACHE-CONTROL: max-age=1800\r\nLOCATION: %s\r\n"
                      "NT: upnp:rootdevice\r\nNTS: ssdp:alive\r\nSERVER: Linux/6 UPnP/1.1 standin/1\r\n"
                      "USN: uuid:5ca1ab1e-0000-4000-8000-000000000001::upnp:rootdevice\r\n\r\n"
                      % (GROUP, location)).encode()
            while True:
                ssdp.sendto(notify, (GROUP, 1900))
                time.sleep(0.5)
        threading.Thread(target=announce, daemon=True).start()

    while True:
        data, sender = ssdp.recvfrom(4096)
        if not data.startswith(b"M-SEARCH"):
            continue
        if args.search_log:
            with open(args.search_log, "a") as f:
                f.write(data.hex() + "\n")
        if args.no_answer:
            continue
        head = data.split(b"\r\n\r\n", 1)[0].lower()
        if b"upnp:rootdevice" not in head and b"ssdp:all" not in head:
            continue
        if args.delay:
            time.sleep(args.delay)
        if args.malformed_answer:
            reply = b"\nHTTP/1.1 200 OK\r\nLOCATION: " + location.encode() + b"\r\n\r\n"
        else:
            reply = ("HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=120\r\nEXT:\r\nLOCATION: %s\r\n"
                     "SERVER: Linux/6 UPnP/1.1 standin/1\r\nST: upnp:rootdevice\r\n"
                     "USN: uuid:5ca1ab1e-0000-4000-8000-000000000001::upnp:rootdevice\r\n\r\n" % location).encode()
        answer.sendto(reply, sender)


if __name__ == "__main__":
    sys.exit(main())

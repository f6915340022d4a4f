#!/usr/bin/python3
"""Xandikos for tests: its own aiohttp server on 127.0.0.1 with one Basic-auth user in front
(Xandikos leaves authentication to a proxy). Arguments: root folder, port, user, password."""
import base64
import logging
import sys

from aiohttp import web
from xandikos.web import XandikosApp, XandikosBackend


def main():
    root, port, user, password = sys.argv[1:5]
    logging.basicConfig(level=logging.WARNING)
    principal = "/%s/" % user
    backend = XandikosBackend(root)
    backend._mark_as_principal(principal)
    if not backend.get_resource(principal):
        backend.create_principal(principal, create_defaults=True)
    dav = XandikosApp(backend, current_user_principal=principal)
    expected = "Basic " + base64.b64encode(("%s:%s" % (user, password)).encode("utf-8")).decode("ascii")

    async def handler(request):
        if request.headers.get("Authorization") != expected:
            return web.Response(status=401, headers={"WWW-Authenticate": 'Basic realm="test"'})
        return await dav.aiohttp_handler(request, "/")

    app = web.Application(client_max_size=64 * 1024 * 1024)
    app.router.add_route("*", "/{path_info:.*}", handler)
    web.run_app(app, host="127.0.0.1", port=int(port), print=None, access_log=None)


if __name__ == "__main__":
    main()

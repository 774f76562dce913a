#!/usr/bin/python3
"""Add COUNT empty object rows, named PREFIX%05d, to a container of the running test Swift.

usage: seed-container.py RUN_DIR ACCOUNT CONTAINER PREFIX COUNT

Tests that page through listings of tens of thousands of names need the names, not the data:
the rows go straight into the container's database (as the container server would record
them), which takes a second, where uploading each object takes milliseconds apiece. The
container must exist; seeding the same names again changes nothing. Listings and HEADs of the
container then see the names as objects whose data is gone; a DELETE still removes each row
through the object server.
"""
import os
import sys
import time

from swift.common import utils

run, account, container, prefix, count = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4], int(sys.argv[5])
etc = os.path.join(run, 'etc')
utils.SWIFT_CONF_FILE = os.path.join(etc, 'swift.conf')
utils.HASH_PATH_PREFIX = b''
utils.HASH_PATH_SUFFIX = b''
utils.validate_configuration()

from swift.common.ring import Ring  # noqa: E402  (reads the hash path settings)
from swift.common.utils import Timestamp, hash_path  # noqa: E402
from swift.container.backend import ContainerBroker  # noqa: E402

partition, nodes = Ring(etc, ring_name='container').get_nodes(account, container)
digest = hash_path(account, container)
db_file = os.path.join(run, 'srv', nodes[0]['device'], 'containers', str(partition), digest[-3:], digest,
                       digest + '.db')
if not os.path.exists(db_file):
    sys.exit('no database for %s/%s at %s' % (account, container, db_file))
broker = ContainerBroker(db_file, account=account, container=container)
created = Timestamp(time.time()).internal
empty = 'd41d8cd98f00b204e9800998ecf8427e'
broker.merge_items([{'name': '%s%05d' % (prefix, i), 'created_at': created, 'size': 0,
                     'content_type': 'application/octet-stream', 'etag': empty, 'deleted': 0,
                     'storage_policy_index': 0} for i in range(count)])

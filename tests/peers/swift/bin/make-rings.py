#!/usr/bin/python3
"""Build 1-replica, 1-device rings - same result as
   swift-ring-builder X.builder create 8 1 1
   swift-ring-builder X.builder add r1z1-127.0.0.1:PORT/d1 1
   swift-ring-builder X.builder rebalance
but in one process (the CLI costs ~2.5 s per ring, this ~0.3 s in total).

usage: make-rings.py ETC_DIR OBJECT_PORT CONTAINER_PORT ACCOUNT_PORT
"""
import os
import sys

from swift.common.ring import RingBuilder

etc = sys.argv[1]
for name, port in zip(('object', 'container', 'account'), sys.argv[2:5]):
    builder = RingBuilder(8, 1, 1)          # part_power, replicas, min_part_hours
    builder.add_dev({'region': 1, 'zone': 1, 'ip': '127.0.0.1',
                     'port': int(port), 'device': 'd1', 'weight': 1.0,
                     'replication_ip': '127.0.0.1',
                     'replication_port': int(port), 'meta': ''})
    builder.rebalance()
    builder.save(os.path.join(etc, name + '.builder'))
    builder.get_ring().save(os.path.join(etc, name + '.ring.gz'))

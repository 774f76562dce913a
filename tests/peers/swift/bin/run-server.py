#!/usr/bin/python3
"""Run a stock Debian swift-* program with a private swift dir and file logging.

usage: run-server.py SWIFT_DIR LOG_FILE /usr/bin/swift-<program> [args...]

* Swift's servers read swift.conf from the hard-coded /etc/swift/swift.conf
  (only swift-recon honours swift_dir for it); we point it at SWIFT_DIR first,
  before swift.common.storage_policy is imported, so nothing in /etc/swift is used.
* Swift logs to syslog (/dev/log, else UDP localhost:514); we replace the
  syslog handler class with a plain append-mode file handler.
"""
import logging
import os
import runpy
import sys
import time

swift_dir, log_file, prog = sys.argv[1], sys.argv[2], sys.argv[3]

from swift.common import utils  # noqa: E402

utils.SWIFT_CONF_FILE = os.path.join(swift_dir, 'swift.conf')
utils.HASH_PATH_PREFIX = b''
utils.HASH_PATH_SUFFIX = b''
utils.validate_configuration()


class _FileLogHandler(logging.FileHandler):
    def __init__(self, *args, **kwargs):
        logging.FileHandler.__init__(self, log_file, mode='a')

    def format(self, record):
        return '%s %d %s' % (time.strftime('%Y-%m-%dT%H:%M:%S'), os.getpid(),
                             logging.FileHandler.format(self, record))


utils.ThreadSafeSysLogHandler = _FileLogHandler

from swift.common import storage_policy  # noqa: E402  (reads SWIFT_CONF_FILE)
storage_policy.reload_storage_policies()

sys.argv = [prog] + sys.argv[4:]
runpy.run_path(prog, run_name='__main__')

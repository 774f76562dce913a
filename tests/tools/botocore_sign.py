#!/usr/bin/python3
"""Signs one request with botocore, an independent S3 signer, and prints its Authorization value.

Reads a JSON object on standard input:
  scheme      "v4" (S3SigV4Auth) or "v2" (HmacV1Auth)
  method, url, headers ([[name, value], ...]), body (text) or body_hex (bytes as hex)
  access_key, secret, region, service
  timestamp   signing time as YYYYMMDDTHHMMSSZ (both schemes)
  auth_path   v2 only, optional: the resource path of a virtual-host-style request
botocore reads the clock itself; here the time comes from the input so that the result can be
compared with another signer's.
"""
import calendar
import json
import sys
import time
from email.utils import formatdate

from botocore.auth import HmacV1Auth, S3SigV4Auth
from botocore.awsrequest import AWSRequest
from botocore.credentials import Credentials


class FixedTimeV4(S3SigV4Auth):
    def __init__(self, credentials, service, region, timestamp):
        super().__init__(credentials, service, region)
        self._timestamp = timestamp

    def add_auth(self, request):
        request.context['timestamp'] = self._timestamp
        self._modify_request_before_signing(request)
        canonical = self.canonical_request(request)
        signature = self.signature(self.string_to_sign(request, canonical), request)
        self._inject_signature_to_request(request, signature)


class FixedTimeV2(HmacV1Auth):
    def __init__(self, credentials, timestamp):
        super().__init__(credentials)
        seconds = calendar.timegm(time.strptime(timestamp, '%Y%m%dT%H%M%SZ'))
        self._date = formatdate(seconds, usegmt=True)

    def _get_date(self):
        return self._date


def main():
    job = json.load(sys.stdin)
    credentials = Credentials(job['access_key'], job['secret'])
    body = bytes.fromhex(job['body_hex']) if 'body_hex' in job else job.get('body', '').encode('utf-8')
    request = AWSRequest(method=job['method'], url=job['url'], data=body, auth_path=job.get('auth_path'))
    for name, value in job['headers']:
        request.headers[name] = value
    if job['scheme'] == 'v4':
        signer = FixedTimeV4(credentials, job['service'], job['region'], job['timestamp'])
    else:
        signer = FixedTimeV2(credentials, job['timestamp'])
    signer.add_auth(request)
    print(request.headers['Authorization'])


if __name__ == '__main__':
    main()

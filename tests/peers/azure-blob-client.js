// An independent Azure Blob client (Microsoft's @azure/storage-blob) for the tests against azurite:
// it writes blobs the library then reads, archives one, and makes an account SAS.
//
// usage: node azure-blob-client.js PORT put CONTAINER BLOB LOCALFILE [NAME=VALUE ...]
//        node azure-blob-client.js PORT archive CONTAINER BLOB
//        node azure-blob-client.js PORT sas OUTFILE
//        node azure-blob-client.js 0 sign-account ACCOUNT KEY START EXPIRY OUTFILE
//        node azure-blob-client.js 0 sign-delegation ACCOUNT CONTAINER BLOB KEYJSON OUTFILE
//          (the signature of an account SAS, or of a user-delegation SAS over the key in KEYJSON,
//           version 2019-12-12, read only, https only)
//        node azure-blob-client.js PORT inspect CONTAINER BLOB OUTFILE
//          (JSON: blob type, length, metadata, tags, committed block names, page ranges)
'use strict';

const fs = require('fs');
const path = require('path');
const {
    AccountSASPermissions,
    AccountSASResourceTypes,
    AccountSASServices,
    BlobSASPermissions,
    BlobServiceClient,
    SASProtocol,
    StorageSharedKeyCredential,
    generateAccountSASQueryParameters,
    generateBlobSASQueryParameters,
} = require(path.join(__dirname, 'node_modules', '@azure', 'storage-blob'));

const account = 'devstoreaccount1';
const key = 'Eby8vdM02xNOcqFlqUwJPLlmEtlCDXJ1OUzFT50uSRZ6IFsuFq2UVErCz4I6tq/K1SZFPTOtr/KBHBeksoGMGw==';

async function main(argv) {
    const [port, command, ...args] = argv;
    const credential = new StorageSharedKeyCredential(account, key);
    const service = new BlobServiceClient(`http://127.0.0.1:${port}/${account}`, credential);
    if (command === 'put') {
        const [container, blob, file, ...pairs] = args;
        const containerClient = service.getContainerClient(container);
        await containerClient.createIfNotExists();
        const metadata = Object.fromEntries(pairs.map((pair) => pair.split('=')));
        await containerClient.getBlockBlobClient(blob).uploadFile(file, { metadata });
    } else if (command === 'archive') {
        const [container, blob] = args;
        await service.getContainerClient(container).getBlobClient(blob).setAccessTier('Archive');
    } else if (command === 'sas') {
        const sas = generateAccountSASQueryParameters(
            {
                expiresOn: new Date(Date.now() + 3600 * 1000),
                permissions: AccountSASPermissions.parse('rl'),
                services: AccountSASServices.parse('b').toString(),
                resourceTypes: AccountSASResourceTypes.parse('sco').toString(),
                protocol: SASProtocol.HttpsAndHttp,
            },
            credential,
        ).toString();
        fs.writeFileSync(args[0], sas);
    } else if (command === 'sign-account') {
        const [name, accountKey, start, expiry, outfile] = args;
        const sas = generateAccountSASQueryParameters(
            {
                startsOn: new Date(start),
                expiresOn: new Date(expiry),
                permissions: AccountSASPermissions.parse('r'),
                services: AccountSASServices.parse('b').toString(),
                resourceTypes: AccountSASResourceTypes.parse('o').toString(),
                protocol: SASProtocol.Https,
                version: '2019-12-12',
            },
            new StorageSharedKeyCredential(name, accountKey),
        );
        fs.writeFileSync(outfile, sas.signature);
    } else if (command === 'sign-delegation') {
        const [name, container, blob, keyFile, outfile] = args;
        const key = JSON.parse(fs.readFileSync(keyFile, 'utf8'));
        const sas = generateBlobSASQueryParameters(
            {
                containerName: container,
                blobName: blob,
                permissions: BlobSASPermissions.parse('r'),
                startsOn: new Date(key.start),
                expiresOn: new Date(key.expiry),
                protocol: SASProtocol.Https,
                version: '2019-12-12',
            },
            {
                signedObjectId: key.oid,
                signedTenantId: key.tid,
                signedStartsOn: new Date(key.start),
                signedExpiresOn: new Date(key.expiry),
                signedService: 'b',
                signedVersion: '2019-12-12',
                value: key.value,
            },
            name,
        );
        fs.writeFileSync(outfile, sas.signature);
    } else if (command === 'inspect') {
        const [container, blob, outfile] = args;
        const client = service.getContainerClient(container).getBlobClient(blob);
        const properties = await client.getProperties();
        const report = {
            blobType: properties.blobType,
            contentLength: properties.contentLength,
            metadata: properties.metadata,
            tags: (await client.getTags()).tags,
            blocks: [],
            pageRanges: [],
        };
        if (properties.blobType === 'BlockBlob') {
            const list = await client.getBlockBlobClient().getBlockList('committed');
            report.blocks = list.committedBlocks.map((block) => block.name);
        } else if (properties.blobType === 'PageBlob') {
            const ranges = await client.getPageBlobClient().getPageRanges();
            // The client hands each range as its first byte and the distance to its last.
            report.pageRanges = (ranges.pageRange || []).map((range) => [range.offset, range.offset + range.count]);
        }
        fs.writeFileSync(outfile, JSON.stringify(report));
    } else {
        throw new Error(`unknown command ${command}`);
    }
}

main(process.argv.slice(2)).catch((error) => {
    console.error(error.message);
    process.exit(1);
});

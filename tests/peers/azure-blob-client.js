// An independent Azure Blob client (Microsoft's @azure/storage-blob) for the tests against azurite:
// it writes blobs the library then reads, archives one, and makes an account SAS.
//
// usage: node azure-blob-client.js PORT put CONTAINER BLOB LOCALFILE [NAME=VALUE ...]
//        node azure-blob-client.js PORT archive CONTAINER BLOB
//        node azure-blob-client.js PORT sas OUTFILE
//        node azure-blob-client.js PORT inspect CONTAINER BLOB OUTFILE
//          (JSON: blob type, length, metadata, tags, committed block names, page ranges)
'use strict';

const fs = require('fs');
const path = require('path');
const {
    AccountSASPermissions,
    AccountSASResourceTypes,
    AccountSASServices,
    BlobServiceClient,
    SASProtocol,
    StorageSharedKeyCredential,
    generateAccountSASQueryParameters,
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

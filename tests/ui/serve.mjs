// Serves ui/ on 127.0.0.1 with the application's content policy, for opening the interface in a
// browser: without the application it runs in preview mode. Usage: node tests/ui/serve.mjs [port]
import { serveUi } from './support/server.mjs';

const server = await serveUi(Number(process.argv[2] || 0));
console.log('interface at ' + server.url + ' (Ctrl-C stops)');

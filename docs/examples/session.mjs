// One orvel session, written from docs/protocol.md: hello, load_world,
// load_chunks, update_interest, a movement_snapshot, available_actions on the
// tile under the character, one timed action followed to its end, and a chat
// line. Every frame sent and received is printed (long ones cut).
//
// Run it against a running server (./run.sh), from the project root:
//
//     npm install ws
//     node docs/examples/session.mjs ws://127.0.0.1:7777/ws [player name]
//
// It exits with status 0 when the session went as the page says, 1 otherwise.

import WebSocket from 'ws';

const url = process.argv[2] ?? 'ws://127.0.0.1:7777/ws';
const playerName = process.argv[3] ?? 'docs-example';
const CLIENT_VERSION = 'bcbbe02';
const WORLD_ID = 'local';

const ws = new WebSocket(url);
const received = [];
let waiters = [];
let nextRequestId = 1;

function show(direction, text) {
  console.log(`${direction} ${text.length > 400 ? `${text.slice(0, 400)}… (${text.length} bytes)` : text}`);
}

ws.on('message', (data) => {
  const text = data.toString();
  const frame = JSON.parse(text);
  // Progress comes ten times a second; print the first few only.
  if (frame.type !== 'action_progress' || frame.payload.progress < 0.1 || frame.payload.progress === 1) {
    show('<<', text);
  }
  received.push(frame);
  waiters = waiters.filter((waiter) => !waiter(frame));
});

// The first frame already received, or the next one to come, that matches.
function waitFor(what, matches, timeoutMs = 15000) {
  const found = received.find(matches);
  if (found) return Promise.resolve(found);
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`timed out waiting for ${what}`)), timeoutMs);
    waiters.push((frame) => {
      if (!matches(frame)) return false;
      clearTimeout(timer);
      resolve(frame);
      return true;
    });
  });
}

function send(type, payload) {
  const requestId = String(nextRequestId++);
  const text = JSON.stringify({ request_id: requestId, type, payload });
  show('>>', text);
  ws.send(text);
  return requestId;
}

const reply = (requestId, type) => (frame) => frame.request_id === requestId && frame.type === type;

function mustBeOk(response, what) {
  if (!response.payload.ok) {
    throw new Error(`${what} refused: ${response.payload.error.code}: ${response.payload.error.message}`);
  }
}

// World position to world tile, chunk and local tile (protocol.md, 4.2).
function tileAt(terrain, x, z) {
  const n = terrain.chunk_tiles_per_side;
  const s = terrain.tile_size;
  const gx = Math.floor((x + (terrain.tiles_x * s) / 2) / s);
  const gz = Math.floor((z + (terrain.tiles_y * s) / 2) / s);
  const cx = Math.floor(gx / n);
  const cz = Math.floor(gz / n);
  return { gx, gz, chunk: { x: cx, z: cz }, local: { x: gx - cx * n, z: gz - cz * n } };
}

async function session() {
  await new Promise((resolve, reject) => {
    ws.once('open', resolve);
    ws.once('error', reject);
  });
  // The greeting comes before we say anything.
  await waitFor('world_time', (f) => f.type === 'world_time');
  await waitFor('world_weather', (f) => f.type === 'world_weather');

  // hello: ok, then the inventory with a null request id.
  let id = send('hello', { client_version: CLIENT_VERSION, player_name: playerName });
  mustBeOk(await waitFor('hello response', reply(id, 'response')), 'hello');
  const inventory = await waitFor('inventory', (f) => f.type === 'world_delta' && f.request_id === null
    && f.payload.deltas.some((d) => d.kind === 'inventory_updated'));
  const me = inventory.payload.deltas.find((d) => d.kind === 'inventory_updated').character_id;
  console.log(`-- playing as ${me}`);

  // load_world: the terrain facts and where my character stands.
  id = send('load_world', { character_id: me, center_chunk: { x: 0, z: 0 }, radius: 1 });
  const world = (await waitFor('world_snapshot', reply(id, 'world_snapshot'))).payload;
  const terrain = world.terrain;
  const self = world.players.find((p) => p.character_id === me);
  const [x, y, z] = self.position;
  const here = tileAt(terrain, x, z);
  console.log(`-- ${world.trees.length} trees, ${world.players.length} characters; I stand at (${x}, ${y}, ${z}),`
    + ` world tile (${here.gx}, ${here.gz}), chunk (${here.chunk.x}, ${here.chunk.z}),`
    + ` local (${here.local.x}, ${here.local.z})`);

  // load_chunks: my own chunk (it exists, so there is a reply).
  id = send('load_chunks', { world_id: WORLD_ID, chunks: [here.chunk] });
  const chunk = (await waitFor('terrain_chunks_snapshot', reply(id, 'terrain_chunks_snapshot'))).payload.chunks[0];
  const size = chunk.size;
  console.log(`-- my tile is ${chunk.tile_materials[size * here.local.z + here.local.x]}, its first corner at height`
    + ` ${chunk.corner_heights[(size + 1) * here.local.z + here.local.x] * terrain.height_step}`);

  // update_interest: the chunks around me (only new ones come), then the caves.
  id = send('update_interest', { world_id: WORLD_ID, center_chunk: here.chunk, radius: 1 });
  await waitFor('caves of the interest area', (f) => reply(id, 'world_delta')(f)
    && f.payload.deltas.some((d) => d.kind === 'caves_snapshot_changed'));
  const fresh = received.filter(reply(id, 'terrain_chunks_snapshot')).length;
  console.log(`-- update_interest brought ${fresh} new chunks`);

  // movement_snapshot: where I am; the reply lists the players I can see.
  id = send('movement_snapshot', {
    sequence: 1, position: { x, y, z }, chunk: here.chunk, rotation_y: 0,
    velocity: { x: 0, y: 0, z: 0 }, animation: 'idle', active_item_id: null, stats: null,
  });
  const players = (await waitFor('player_snapshots', reply(id, 'player_snapshots'))).payload;
  console.log(`-- I see ${players.players.map((p) => p.character_id).join(', ')}`);

  // available_actions on the tile under me; take an enabled timed one, or
  // else one of its corner (lowering a corner needs only the shovel).
  const tile = { kind: 'tile', world_id: WORLD_ID, chunk: here.chunk, local: here.local };
  const corner = { kind: 'corner', world_id: WORLD_ID, chunk: here.chunk, local: here.local };
  let choice = null;
  for (const target of [tile, corner]) {
    id = send('available_actions', { target });
    const offered = (await waitFor('available_actions', reply(id, 'available_actions'))).payload.actions;
    for (const action of offered) {
      console.log(`   ${action.id}: ${action.enabled ? 'enabled' : action.unavailable_reason}`);
    }
    const timed = offered.find((action) => action.enabled && action.duration_seconds > 0);
    if (timed) {
      choice = { action: timed, target };
      break;
    }
  }
  if (!choice) throw new Error('no enabled timed action on my tile or its corner');

  // request_action: action_started (before the ok), progress, then
  // action_completed to everyone and the world_delta meant for me.
  id = send('request_action', { action_id: choice.action.id, target: choice.target, params: {} });
  mustBeOk(await waitFor('request_action response', reply(id, 'response')), choice.action.id);
  const started = await waitFor('action_started', (f) => f.type === 'action_started'
    && f.payload.character_id === me && f.payload.action_id === choice.action.id);
  const instance = started.payload.action_instance_id;
  console.log(`-- ${instance} takes ${started.payload.duration_seconds} s`);
  const end = await waitFor('the action\'s end', (f) => ['action_completed', 'action_failed', 'action_cancelled']
    .includes(f.type) && f.payload.action_instance_id === instance, 60000);
  if (end.type !== 'action_completed') throw new Error(`${instance} ended with ${end.type}`);
  const changes = end.payload.result.world_deltas.map((d) => d.kind);
  const mine = await waitFor('world_delta after the action', (f) => f.type === 'world_delta'
    && received.indexOf(f) > received.indexOf(end));
  console.log(`-- completed with ${changes.join(', ')}; my world_delta holds`
    + ` ${mine.payload.deltas.map((d) => d.kind).join(', ')}`);

  // chat: the line comes back to everyone, me included, then the ok.
  id = send('chat', { text: `${choice.action.display_name} done`, channel: 'local' });
  await waitFor('my chat line', (f) => f.type === 'chat_message' && f.payload.character_id === me);
  mustBeOk(await waitFor('chat response', reply(id, 'response')), 'chat');
}

session().then(
  () => {
    console.log('-- session done');
    ws.close();
  },
  (error) => {
    console.error(`-- session failed: ${error.message}`);
    ws.close();
    process.exitCode = 1;
  },
);

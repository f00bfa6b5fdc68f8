// Small pictures of the six operator algorithms: operators as numbered
// boxes, modulators above what they modulate, carriers on the bottom row
// feeding the output line.

import { ALGORITHM_SHAPES } from "./params.mjs";

// Rows of operators from top to bottom: an operator sits one row above the
// highest operator it modulates.
function layoutRows(shape) {
  const depth = new Map([[1, 0], [2, 0], [3, 0], [4, 0]]);
  // Modulators always have higher numbers, so one pass from 2 up suffices.
  for (let op = 2; op <= 4; op++) {
    for (const [from, to] of shape.links) {
      if (from === op) depth.set(op, Math.max(depth.get(op), depth.get(to) + 1));
    }
  }
  const rows = [];
  for (let op = 1; op <= 4; op++) {
    const d = depth.get(op);
    (rows[d] = rows[d] || []).push(op);
  }
  return rows;
}

// Positions of the four operator boxes in a width x height picture.
export function algorithmLayout(index, width = 112, height = 60) {
  const shape = ALGORITHM_SHAPES[index];
  const rows = layoutRows(shape);
  const rowCount = rows.length;
  const boxes = new Map();
  // Box centres from just above the output line up to the top edge.
  const bottom = height - 16;
  const step = rowCount > 1 ? Math.min(16, (bottom - 6) / (rowCount - 1)) : 0;
  rows.forEach((ops, depth) => {
    const y = bottom - depth * step;
    ops.forEach((op, i) => {
      const x = ((i + 1) * width) / (ops.length + 1);
      boxes.set(op, { x, y });
    });
  });
  return { shape, boxes, width, height };
}

export function algorithmSvg(index, width = 112, height = 60) {
  const { shape, boxes } = algorithmLayout(index, width, height);
  const parts = [`<svg xmlns="http://www.w3.org/2000/svg" width="${width}" height="${height}" viewBox="0 0 ${width} ${height}" aria-hidden="true">`];
  const outY = height - 5;
  parts.push(`<line x1="8" y1="${outY}" x2="${width - 8}" y2="${outY}" class="out"/>`);
  for (const [from, to] of shape.links) {
    const a = boxes.get(from), b = boxes.get(to);
    parts.push(`<line x1="${a.x}" y1="${a.y + 4.5}" x2="${b.x}" y2="${b.y - 4.5}" class="link"/>`);
  }
  for (const op of shape.carriers) {
    const b = boxes.get(op);
    parts.push(`<line x1="${b.x}" y1="${b.y + 4.5}" x2="${b.x}" y2="${outY}" class="carrier"/>`);
  }
  for (let op = 1; op <= 4; op++) {
    const b = boxes.get(op);
    parts.push(`<rect x="${b.x - 7}" y="${b.y - 4.5}" width="14" height="9" rx="2" class="op"/>`);
    parts.push(`<text x="${b.x}" y="${b.y + 3}" text-anchor="middle">${op}</text>`);
  }
  parts.push("</svg>");
  return parts.join("");
}

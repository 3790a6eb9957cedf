// Small helpers for building the page's parts, and the two live regions
// through which screen readers hear what changes.

// An element: h('button', { type: 'button', onclick }, 'Join'). Properties
// that are not the element's own (aria-*, data-*, for) are set as
// attributes.
export function h(tag, properties = {}, ...children) {
  const element = document.createElement(tag);
  for (const [name, value] of Object.entries(properties)) {
    if (value === undefined || value === null || value === false) continue;
    if (name in element && !name.includes('-')) element[name] = value;
    else element.setAttribute(name, value === true ? '' : value);
  }
  element.append(...children.flat().filter((child) => child !== null && child !== undefined && child !== false));
  return element;
}

export const byId = (id) => document.getElementById(id);

// Says |text| to screen readers: politely (progress, a finished join), or
// at once (a failure). The region is emptied first, so that the same text
// said twice is heard twice.
export function announce(text, { urgent = false } = {}) {
  const region = byId(urgent ? 'alerter' : 'announcer');
  region.textContent = '';
  requestAnimationFrame(() => { region.textContent = text; });
}

let lastId = 0;
// An id for an element that another names (a label's for, aria-describedby).
export const newId = (prefix) => `${prefix}-${++lastId}`;

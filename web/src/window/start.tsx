import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';

export function startPage(win: Window): void {
  const root = win.document.getElementById('root');
  if (!root) throw new Error('missing #root element');
  createRoot(root).render(
    <StrictMode>
      <div>Starting</div>
    </StrictMode>,
  );
}

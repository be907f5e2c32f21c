// The launcher's card grid: as many columns as fit at the narrowest card, each no wider than the
// widest, so a few cards in a wide window keep their size and leave the rest of the row empty
// instead of stretching. CSS alone either counts the columns by the widest card (fewer than fit)
// or lets them grow without bound; the count is therefore taken from the grid's width here.
import { onBeforeUnmount, ref, watch, type Ref } from 'vue'

export const GRID_GAP = 12

export interface GridLayout {
  columns: number
  /** The grid's `grid-template-columns`. */
  template: string
}

/** The columns of a grid `width` px wide in a window `windowWidth` px wide. */
export function gridLayout(width: number, windowWidth: number): GridLayout {
  if (windowWidth <= 720) {
    return { columns: 1, template: 'minmax(0, 1fr)' }
  }
  const [narrowest, widest] = windowWidth <= 1180 ? [270, 340] : [280, 360]
  const columns = Math.max(1, Math.floor((width + GRID_GAP) / (narrowest + GRID_GAP)))
  return { columns, template: `repeat(${columns}, minmax(0, ${widest}px))` }
}

/** The layout of the grid element as it is laid out now. */
export function layoutOf(grid: HTMLElement): GridLayout {
  return gridLayout(grid.clientWidth, window.innerWidth)
}

/**
 * The template for the grid in `grid`, following its width; null until it is laid out, when the
 * stylesheet's own rule stands in.
 */
export function useGridTemplate(grid: Readonly<Ref<HTMLElement | null>>): Readonly<Ref<string | null>> {
  const template = ref<string | null>(null)
  let observer: ResizeObserver | null = null

  function stop(): void {
    observer?.disconnect()
    observer = null
  }

  watch(
    grid,
    (element) => {
      stop()
      if (!element || typeof ResizeObserver !== 'function') return
      observer = new ResizeObserver(() => {
        template.value = element.clientWidth > 0 ? layoutOf(element).template : null
      })
      observer.observe(element)
    },
    { flush: 'post', immediate: true },
  )
  onBeforeUnmount(stop)
  return template
}

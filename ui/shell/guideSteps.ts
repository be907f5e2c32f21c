import { ChartColumn, Play, SquareCheck } from 'lucide-vue-next'
import type { Component } from 'vue'

export interface GuideStep {
  word: string
  title: string
  copy: string
  icon: Component
}

/** The way of working the program is built around, left to right. */
export const guideSteps: readonly GuideStep[] = [
  { word: '第一步', title: '写下今天要完成的事', copy: '待办会同步出现在首页和日历，不必重复整理。', icon: SquareCheck },
  { word: '第二步', title: '为重要工作留一轮专注', copy: '打开专注计时，完成后自动沉淀为效率记录。', icon: Play },
  { word: '第三步', title: '周末回来看看进展', copy: '周报会在本机汇总完成量、专注时间与趋势。', icon: ChartColumn },
]
